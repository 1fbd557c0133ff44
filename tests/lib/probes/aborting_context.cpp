// A context builder that aborts, so start-up's failure path can be seen from outside the process.
#include <stdexcept>

#include "lib/context.h"

namespace parlova {

host::Context build_context(host::assets::Table, host::assets::Table) {
    throw std::runtime_error("the stored asset table is unreadable");
}

}  // namespace parlova
