#include "cards/anki.h"
#include "lib/commands.h"

namespace parlova::commands {

// The sort view's check before it offers to send: a quick probe with its own short-lived client.
void anki_state(host::Call call) {
    bool ready = cards::anki_version(cards::anki_client(cards::kProbeTimeout));
    call.reply.ok(Json(ready ? "ready" : "unreachable"));
}

}  // namespace parlova::commands
