#pragma once
// The application context: the stored UI, the default window icon, the package information and the
// access-control table, built from the host configuration generated into the program.
#include <functional>

#include "host/app_host.h"

namespace parlova {

// Only fills in constants and allocates; it runs once, on the context thread of start-up.
host::Context build_context(host::assets::Table assets, host::assets::Table icons);

// Runs `build` on the thread "build-context", whose stack is 8 MiB, and hands its context back.
// When the thread cannot start, the program stops with "unable to create thread with 8MiB stack: "
// and the system's error; when `build` throws, one line "thread 'build-context' panicked: the
// generated context panicked during creation: <what>" goes to standard error. Both exit with 101.
host::Context context_from_thread(const std::function<host::Context()>& build);

}  // namespace parlova
