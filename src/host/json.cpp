#include "host/json.h"

#include <fmt/format.h>

namespace parlova::host {

namespace {
constexpr std::size_t kErrorTextBytes = 300;
}

std::string too_deep_text(int max_depth) { return fmt::format("nested deeper than {} levels", max_depth); }

bool json_depth_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

std::expected<Json, std::string> parse_outside_json(std::string_view text) {
    if (!json_depth_within(text)) return std::unexpected(too_deep_text());
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return std::unexpected(json_error_text(e.what()));
    }
}

std::string json_error_text(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        const auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    if (what.size() <= kErrorTextBytes) return std::string(what);
    std::size_t cut = kErrorTextBytes;
    // Never end inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}…", what.substr(0, cut));
}

}  // namespace parlova::host
