#include "lib/commands.h"

namespace parlova::commands {

void show_folder(host::Call& call) { call.reply.err("not available yet"); }

}  // namespace parlova::commands
