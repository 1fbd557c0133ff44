#pragma once
// The one command handler: recognises the program's command names, runs their bodies and answers
// their calls.
#include <optional>
#include <string_view>

#include "host/command.h"

namespace parlova {

// True when the name is one of the program's commands: the call is then answered now (inline
// commands) or later (task commands), exactly once, from what the body returns. Anything a body
// throws is answered too: with its description (a blocking-pool body: "the {name} task failed:
// {description}"), or with the row's own answer where it has one. False leaves the call untouched
// for the host's not-found error.
bool dispatch_command(host::Call& call);

// The entry the host calls: takes the call by value and forwards it.
bool dispatch_command_shim(host::Call call);

// How a command runs: inline on the thread that delivers calls, as a detached task on the
// runtime's workers, or as a detached task on its blocking pool.
enum class Run { Inline, Task, Blocking };

// How the named command runs, or nothing when the name (compared byte for byte) is not a command.
std::optional<Run> command_run(std::string_view name);

}  // namespace parlova
