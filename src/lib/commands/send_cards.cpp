#include "lib/commands.h"

namespace parlova::commands {

void send_cards(host::Call call) { call.reply.err("not available yet"); }

}  // namespace parlova::commands
