// The argument reader on any call body the page could send: each read answers a value or the host's
// invalid-args text, whatever the body holds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cards/pick.h"
#include "host/command.h"
#include "host/json.h"

using namespace parlova;

namespace {

void expect_error_form(const std::string& e) {
    if (!e.starts_with("invalid args `")) std::abort();
}

template <class T>
void check(const std::expected<T, std::string>& read) {
    if (!read) expect_error_form(read.error());
}

// One record of a list through the same reader the `picks` argument uses.
std::expected<cards::Pick, std::string> one_pick(const Json& v) {
    auto picks = cards::picks_from_json(Json::array({v}));
    if (!picks) return std::unexpected(picks.error());
    return picks->front();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto body = host::parse_outside_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!body) return 0;
    host::Call call;
    call.name = "fuzzed";
    call.body = std::move(*body);
    for (const char* key : {"id", "line", "atMs", "words", "picks", "url"}) {
        check(host::arg_text(call, key));
        check(host::arg_count(call, key));
        check(host::arg_optional_text(call, key));
        check(host::arg_text_list(call, key));
        check(host::arg_record_list<cards::Pick>(call, key, one_pick));
        if (auto v = host::arg_value(call, key)) host::describe_json(*v);
    }
    host::describe_json(std::get<Json>(call.body));
    return 0;
}
