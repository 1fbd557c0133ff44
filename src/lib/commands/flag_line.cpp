#include "lib/commands.h"

namespace parlova::commands {

void flag_line(host::Call& call) { call.reply.err("not available yet"); }

}  // namespace parlova::commands
