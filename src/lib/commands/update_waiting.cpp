#include <mutex>
#include <optional>
#include <string>

#include "host/runtime.h"
#include "lib/commands.h"
#include "update/state.h"

namespace parlova::commands {

// The version of the update that the start-up check found, or null. The lock is held only for the
// copy, so a check that is still writing never delays the page for long.
Result update_waiting(const host::Call&) {
    auto& pending = host::state<update::Pending>();
    std::optional<std::string> version;
    {
        std::lock_guard lock(pending.mutex);
        if (pending.update) version = pending.update->version;
    }
    return version ? Json(*version) : Json(nullptr);
}

}  // namespace parlova::commands
