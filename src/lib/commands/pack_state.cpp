#include "dict/dict.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova::commands {

// "ready", "fetching" or "missing"; asking restarts a missing pack.
void pack_state(host::Call& call) {
    call.reply.ok(std::string(dict::to_string(dict::pack_state(host::state<dict::Dict>()))));
}

}  // namespace parlova::commands
