#include "captions/text.h"

#include <fstream>
#include <system_error>

#include "host/utf8.h"

namespace parlova::captions::text {

std::expected<std::string, ReadError> read_utf8_file(const std::filesystem::path& path) {
    auto fail = [](int e) {
        if (e == 0) e = EIO;
        return std::unexpected(ReadError{e, std::generic_category().message(e)});
    };
    errno = 0;
    std::ifstream f(path, std::ios::binary);
    if (!f) return fail(errno);
    std::string out;
    char buf[1 << 16];
    while (f.read(buf, sizeof buf) || f.gcount() > 0) {
        out.append(buf, static_cast<std::size_t>(f.gcount()));
        if (!f) break;
    }
    if (f.bad() || (!f.eof() && f.fail())) return fail(errno);
    if (!host::utf8::is_valid(out)) return std::unexpected(ReadError{0, "stream did not contain valid UTF-8"});
    return out;
}

std::string json_error_text(std::string_view what) {
    if (what.starts_with("[json.exception.")) {
        const auto close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

}  // namespace parlova::captions::text
