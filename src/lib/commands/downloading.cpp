#include "download/state.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova::commands {

// True while a download runs. The flag is read once without a lock: the page only shows it.
void downloading(host::Call& call) { call.reply.ok(Json(host::state<download::Busy>().flag.load())); }

}  // namespace parlova::commands
