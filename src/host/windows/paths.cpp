// The Windows forms of the path resolver's answers.
#include <string>
#include <string_view>

#include "host/paths.h"

namespace parlova::host {

namespace {

// UTF-16 as UTF-8 text; an unpaired surrogate becomes U+FFFD.
std::string utf8_of(std::wstring_view w) {
    std::string out;
    out.reserve(w.size());
    auto put = [&](char32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    };
    for (std::size_t i = 0; i < w.size(); ++i) {
        const char32_t u = static_cast<char16_t>(w[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size()) {
            const char32_t low = static_cast<char16_t>(w[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                put(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        put(u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
    }
    return out;
}

}  // namespace

// A canonical path carries the verbatim prefix \\?\; the page gets the path from its drive letter.
// A network share's \\?\UNC\ stays whole, since without the prefix it would name a different path.
std::string display_path(const std::filesystem::path& canonical) {
    std::string text = utf8_of(canonical.native());
    constexpr std::string_view verbatim = "\\\\?\\";
    if (text.starts_with(verbatim) && !std::string_view(text).substr(verbatim.size()).starts_with("UNC\\"))
        text.erase(0, verbatim.size());
    return text;
}

}  // namespace parlova::host
