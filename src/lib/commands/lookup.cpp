#include "dict/dict.h"
#include "host/runtime.h"
#include "host/try.h"
#include "lib/commands.h"

namespace parlova::commands {

// A `Gloss` or null; nothing found and no pack are both null, never an error.
Result lookup(const host::Call& call) {
    auto word = TRY(host::arg_text(call, "word"));
    auto gloss = dict::lookup_word(host::state<dict::Dict>(), word);
    return gloss ? dict::to_json(*gloss) : Json(nullptr);
}

}  // namespace parlova::commands
