#include "dict/dict.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova::commands {

// "ready", "fetching" or "missing"; asking restarts a missing pack.
Result pack_state(const host::Call&) {
    return Json(std::string(dict::to_string(dict::pack_state(host::state<dict::Dict>()))));
}

}  // namespace parlova::commands
