#pragma once
// `Pending`: the update found by the start-up check, kept until the program ends.
#include <mutex>
#include <optional>
#include <string>

#include "host/json.h"

namespace parlova::update {

// What the check found: the offered version and the manifest entry needed to install it.
struct PendingUpdate {
    std::string version;
    Json release;  // the manifest's record for this platform, as the facility needs it
};

struct Pending {
    std::mutex mutex;
    std::optional<PendingUpdate> update;
};

}  // namespace parlova::update
