#include "host/runtime.h"
#include "host/try.h"
#include "lib/commands.h"
#include "update/update.h"

namespace parlova::commands {

// Comes back only with the failure of an install that never reached the installer: otherwise the
// program has ended or restarted.
Result install_update(const host::Call&) {
    TRY(update::install_update(host::state<update::Pending>()));
    return Json(nullptr);
}

}  // namespace parlova::commands
