#include "lib/commands.h"

namespace parlova::commands {

void update_waiting(host::Call& call) { call.reply.err("not available yet"); }

}  // namespace parlova::commands
