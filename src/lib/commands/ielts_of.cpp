#include "dict/dict.h"
#include "host/runtime.h"
#include "host/try.h"
#include "lib/commands.h"

namespace parlova::commands {

// Runs on the blocking pool (the dispatcher posts it there), so no worker waits for the batch. A
// batch that ends abnormally answers the empty list rather than an error (the dispatcher's row
// says so).
Result ielts_of(const host::Call& call) {
    auto words = TRY(host::arg_text_list(call, "words"));
    Json answer = Json::array();
    for (auto& w : dict::ielts_of_blocking(host::state<dict::Dict>(), words)) answer.push_back(std::move(w));
    return answer;
}

}  // namespace parlova::commands
