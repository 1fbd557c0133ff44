#pragma once
// The one command handler: recognises the program's command names and answers their calls.
#include <optional>
#include <string_view>

#include "host/command.h"

namespace parlova {

// True when the name is one of the program's commands: the call is then answered now (inline
// commands) or later (task commands). False leaves the call untouched for the host's not-found error.
bool dispatch_command(host::Call& call);

// The entry the host calls: takes the call by value and forwards it.
bool dispatch_command_shim(host::Call call);

// How a command runs: inline on the thread that delivers calls, or as a detached task.
enum class Run { Inline, Task };

// How the named command runs, or nothing when the name (compared byte for byte) is not a command.
std::optional<Run> command_run(std::string_view name);

}  // namespace parlova
