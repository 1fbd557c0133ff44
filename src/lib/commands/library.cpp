#include "lib/commands.h"

namespace parlova::commands {

void library(host::Call& call) { call.reply.err("not available yet"); }

}  // namespace parlova::commands
