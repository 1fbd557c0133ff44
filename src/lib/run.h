#pragma once
// The program's entry: assembles the host, builds the context on its own thread and runs the loop.
#include "dict/state.h"

namespace parlova {

// What one start may set apart from the product's own: only test builds of the program do.
struct Startup {
    dict::PackSource pack_source = dict::PackSource::product();
};

// Called once on the main thread; the process exits from within it with the loop's exit code.
[[noreturn]] void run(Startup startup = {});

}  // namespace parlova
