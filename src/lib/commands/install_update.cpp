#include "lib/commands.h"

namespace parlova::commands {

void install_update(host::Call call) { call.reply.err("not available yet"); }

}  // namespace parlova::commands
