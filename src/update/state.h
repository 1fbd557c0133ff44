#pragma once
// `Pending`: the update found by the start-up check, kept until the program ends, with the settings
// the facility runs on and whether an installer was launched.
#include <atomic>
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
    std::optional<PendingUpdate> update;  // guarded by `mutex`
    // Set once the facility is about to launch an installer; never cleared. After it is set the
    // host has cleaned up for exit, so the program can only restart.
    std::atomic<bool> installer_launched{false};
    // The facility's settings: the product's own; tests point them at a loopback server.
    host::UpdaterSettings settings = host::configured_updater_settings();
};

}  // namespace parlova::update
