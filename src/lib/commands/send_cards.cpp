#include "cards/pick.h"
#include "cards/send.h"
#include "dict/state.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova::commands {

// Sends the sort view's picks to Anki; the whole call fails only when nothing could be sent.
void send_cards(host::Call call) {
    auto value = host::arg_value(call, "picks");
    if (!value) return call.reply.err(value.error());
    auto picks = cards::picks_from_json(*value);
    if (!picks) return call.reply.err(host::invalid_args("picks", call.name, picks.error()));
    auto result = cards::make_cards(host::state<dict::Dict>(), *picks);
    if (!result) return call.reply.err(result.error());
    call.reply.ok(cards::to_json(*result));
}

}  // namespace parlova::commands
