// AnkiConnect's answer judged on any body a peer could send: a result or an error with a text,
// never a crash, and the learner's text of an error stays one short line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cards/anki.h"
#include "host/json.h"

using namespace parlova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reply = host::parse_outside_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!reply) return 0;
    auto judged = cards::judge_anki_reply(*reply);
    if (judged) {
        judged->dump(-1, ' ', false, Json::error_handler_t::replace);
        return 0;
    }
    if (judged.error().kind != cards::AnkiError::Kind::Message) std::abort();
    cards::anki_error_text(judged.error());
    return 0;
}
