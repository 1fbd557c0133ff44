#include "download/state.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova::commands {

// True while a download runs. The flag is read once without a lock: the page only shows it.
Result downloading(const host::Call&) { return Json(host::state<download::Busy>().flag.load()); }

}  // namespace parlova::commands
