#pragma once
// The tables generated at build time from the web UI's build output and from the bundled icons.
#include "host/assets.h"

namespace parlova::generated {

host::assets::Table ui_assets();
host::assets::Table icon_assets();

}  // namespace parlova::generated
