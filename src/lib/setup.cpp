#include "lib/setup.h"

namespace parlova {

std::expected<void, std::string> setup_app() { return {}; }

}  // namespace parlova
