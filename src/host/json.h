#pragma once
// One JSON type for the whole program: insertion-ordered objects, so records leave in the key order
// that their files and peers expect. Beside it, the guards every reader of outside JSON (files in the
// library, peers' answers, the page's calls) goes through.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlova {

using Json = nlohmann::ordered_json;

namespace host {

// The deepest nesting of arrays and objects accepted from outside: far past any file or peer the
// program reads, and far short of what would exhaust the stack of the code that walks a value.
inline constexpr int kMaxJsonDepth = 64;

// The text of the depth refusal, "nested deeper than 64 levels".
std::string too_deep_text(int max_depth = kMaxJsonDepth);

// Whether no array or object in the text opens deeper than max_depth. Brackets inside strings do not
// count; text that is not JSON is judged by its brackets alone (the parser refuses it next).
bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth);

// Rewrites each escape of a lone surrogate (a `\ud800` that no `\udc00`..`\udfff` follows, or such a
// low half on its own) to `\ufffd`, in place. JSON's syntax allows them but they stand for no
// character, and the readers refuse them; read as U+FFFD they go the way of ill-formed UTF-8. The
// text keeps its length and every other byte; an escape's backslash is told from an escaped one, and
// what lies outside strings is left for the reader to judge. Whether anything was rewritten.
bool mend_lone_surrogates(std::span<char> text);
// The same on a copy, made only when something needs mending; none otherwise.
std::optional<std::string> mended_lone_surrogates(std::string_view text);

// One JSON value from outside text, with nothing but white space after it; lone surrogate escapes
// read as U+FFFD. Errors: too_deep_text() before anything is built, else the reader's own message
// (json_error_text).
std::expected<Json, std::string> parse_outside_json(std::string_view text);

// The JSON reader's message without its "[json.exception.…] " tag, cut to a few hundred bytes: the
// reader quotes the input it stopped at, which may be a token of any length.
std::string json_error_text(std::string_view what);

}  // namespace host
}  // namespace parlova
