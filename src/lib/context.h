#pragma once
// The application context: the host configuration generated into the program, the stored UI, the
// default window icon, the package information and the access-control table.
#include "host/app_host.h"

namespace parlova {

// Only fills in constants and allocates; it runs once, on the context thread of start-up.
host::Context build_context(host::assets::Table assets, host::assets::Table icons);

}  // namespace parlova
