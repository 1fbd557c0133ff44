#pragma once
// The program's side of self-update: the start-up check that fills `Pending` and announces the
// release, the hook handed to the facility, and the install that ends or restarts the program.
#include <expected>
#include <string>

#include "update/state.h"

namespace parlova::update {

// Removes earlier update downloads left in the temporary folder, then asks the update server
// (`pending.settings`) once for a newer release; on one, fills `pending` and emits the event
// "update" with the version text. Failures are only logged. Runs as a detached start-up task.
void check_for_update(Pending& pending);

// The hook run just before the installer is launched: sets `pending.installer_launched`, then runs
// the host's clean-up before exit.
void mark_installer_launched(Pending& pending);

// Installs the pending update, which stays pending. Returns only on a failure before the hook (the
// facility's error text, or "no update waiting"); otherwise the program ends or restarts.
std::expected<void, std::string> install_update(Pending& pending);

}  // namespace parlova::update
