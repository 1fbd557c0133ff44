#include "cards/pick.h"
#include "cards/send.h"
#include "dict/state.h"
#include "host/runtime.h"
#include "host/try.h"
#include "lib/commands.h"

namespace parlova::commands {

// Sends the sort view's picks to Anki; the whole call fails only when nothing could be sent.
Result send_cards(const host::Call& call) {
    auto value = TRY(host::arg_value(call, "picks"));
    auto picks = cards::picks_from_json(value);
    if (!picks) return std::unexpected(host::invalid_args("picks", call.name, picks.error()));
    auto result = TRY(cards::make_cards(host::state<dict::Dict>(), *picks));
    return cards::to_json(result);
}

}  // namespace parlova::commands
