#include "lib/commands.h"

namespace parlova::commands {

void downloading(host::Call& call) { call.reply.err("not available yet"); }

}  // namespace parlova::commands
