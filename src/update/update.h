#pragma once
// The program's side of self-update: the start-up check that fills `Pending` and announces the
// release, the hook handed to the facility, and the install that ends or restarts the program.
#include <atomic>
#include <expected>
#include <string>

namespace parlova::update {

// Set once the facility is about to launch an installer; never cleared. After it is set the host
// has cleaned up for exit, so the program can only restart.
extern std::atomic<bool> INSTALLER_LAUNCHED;

// Asks the update server once for a newer release; on one, fills `Pending` and emits the event
// "update" with the version text. Failures are only logged. Runs as a detached start-up task.
void check_for_update();

// The hook run just before the installer is launched: sets INSTALLER_LAUNCHED, then runs the host's
// clean-up before exit.
void mark_installer_launched();

// Installs the pending update, which stays pending. Returns only on a failure before the hook (the
// facility's error text, or "no update waiting"); otherwise the program ends or restarts.
std::expected<void, std::string> install_update();

}  // namespace parlova::update
