#include "lib/commands.h"

namespace parlova::commands {

void ielts_of(host::Call call) { call.reply.err("not available yet"); }

}  // namespace parlova::commands
