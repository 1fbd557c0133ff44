#include "lib/commands.h"

namespace parlova::commands {

void anki_state(host::Call call) { call.reply.err("not available yet"); }

}  // namespace parlova::commands
