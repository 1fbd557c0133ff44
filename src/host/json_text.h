#pragma once
// Writing compact JSON text straight into a string, for answers too large to build as a document
// first. The output is byte for byte what the JSON library's compact dump writes for the same
// values: `"` and `\` escaped, \b \f \n \r \t in their short forms, the other control characters
// as \u00XX (lower-case hex), everything else (DEL, non-ASCII) as it stands.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace parlova::host::json_text {

// Appends the text as one JSON string. The text must be valid UTF-8.
inline void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

inline void append_number(std::string& out, std::uint64_t n) {
    char buf[20];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    out.append(buf, end);
}

}  // namespace parlova::host::json_text
