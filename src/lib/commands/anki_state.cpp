#include "cards/anki.h"
#include "lib/commands.h"

namespace parlova::commands {

// The sort view's check before it offers to send: a quick probe with its own short-lived client.
Result anki_state(const host::Call&) {
    bool ready = cards::anki_version(cards::anki_client(cards::kProbeTimeout));
    return Json(ready ? "ready" : "unreachable");
}

}  // namespace parlova::commands
