#include "dict/dict.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova::commands {

// A `Gloss` or null; nothing found and no pack are both null, never an error.
void lookup(host::Call& call) {
    auto word = host::arg_text(call, "word");
    if (!word) return call.reply.err(word.error());
    auto gloss = dict::lookup_word(host::state<dict::Dict>(), *word);
    call.reply.ok(gloss ? dict::to_json(*gloss) : Json(nullptr));
}

}  // namespace parlova::commands
