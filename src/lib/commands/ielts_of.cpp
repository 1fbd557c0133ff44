#include "dict/dict.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova::commands {

// The batch runs on the blocking pool, which answers the call itself, so no worker waits for it.
// A batch that ends abnormally answers the empty list rather than an error.
void ielts_of(host::Call call) {
    auto words = host::arg_text_list(call, "words");
    if (!words) return call.reply.err(words.error());
    host::spawn_blocking([&dictionary = host::state<dict::Dict>(), reply = call.reply, words = std::move(*words)] {
        Json answer = Json::array();
        try {
            for (auto& w : dict::ielts_of_blocking(dictionary, words)) answer.push_back(std::move(w));
        } catch (...) {
            answer = Json::array();
        }
        reply.ok(answer);
    });
}

}  // namespace parlova::commands
