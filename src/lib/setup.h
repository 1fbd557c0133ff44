#pragma once
// The setup hook: runs once on the main thread after the main window exists and before any command
// call. Installs the logger, writes the start-up record and starts the start-up jobs.
#include <expected>
#include <string>

namespace parlova {

// Always succeeds; a failure here would make the host stop the program.
std::expected<void, std::string> setup_app();

}  // namespace parlova
