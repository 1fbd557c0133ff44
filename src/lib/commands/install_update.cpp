#include "host/runtime.h"
#include "lib/commands.h"
#include "update/update.h"

namespace parlova::commands {

// Answers only when the install failed before the installer was due to start; otherwise the
// program ends or restarts without an answer.
void install_update(host::Call call) {
    if (auto r = update::install_update(host::state<update::Pending>()); !r) call.reply.err(r.error());
}

}  // namespace parlova::commands
