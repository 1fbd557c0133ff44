#pragma once
// The program's entry: assembles the host, builds the context on its own thread and runs the loop.

namespace parlova {

// Called once on the main thread; the process exits from within it with the loop's exit code.
[[noreturn]] void run();

}  // namespace parlova
