#pragma once
// `Pending`: the update found by the start-up check, kept until the program ends.
#include <mutex>
#include <optional>
#include <string>

#include "host/updater.h"

namespace parlova::update {

// What the check found: the facility's record of the offered release. `version` is the new
// version's text (what `update_waiting` answers); `current_version` the running one.
using PendingUpdate = host::Update;

struct Pending {
    std::mutex mutex;
    std::optional<PendingUpdate> update;
};

}  // namespace parlova::update
