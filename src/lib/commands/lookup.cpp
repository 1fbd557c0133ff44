#include "lib/commands.h"

namespace parlova::commands {

void lookup(host::Call& call) { call.reply.err("not available yet"); }

}  // namespace parlova::commands
