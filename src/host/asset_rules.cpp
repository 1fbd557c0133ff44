/*
 * Turns bytes received on a connection into the asset server's answer, and a file path into the
 * address that later names it. Control runs head_end to find where a head ends, then parse_head to
 * build a Request, then answer, which calls judge: method, Host, target, path, opened file, scope
 * and range are checked in that order, and the first failure sets the status. parse_range picks
 * the slice of the file, and head_text renders the Answer's head. Nothing here keeps state between
 * calls; judge only opens a file and may log.
 */
#include "host/asset_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <fmt/format.h>

#include "host/assets.h"
#include "host/log.h"

namespace parlova::host {

namespace {

using asset_rules::Answer;
using asset_rules::Request;
using asset_rules::Site;

constexpr std::string_view kTarget = "parlova_host::asset";

// ASCII-only folding: bytes outside A–Z, UTF-8 bytes included, pass unchanged whatever the locale,
// unlike std::tolower.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

bool starts_with_text(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && same_text(s.substr(0, prefix.size()), prefix);
}

// Only spaces and tabs are trimmed, not CR or LF.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A decimal number; nullopt when it is not one, UINT64_MAX when it does not fit.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    // Every character is checked first, so from_chars can fail here only by overflow:
    // "99999999999999999999" (20 digits) gives UINT64_MAX instead of nullopt.
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The characters of a header name and a method (RFC 9110 tokens).
bool token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), token_char); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A segment that is "." or ".." once escaped dots are read as dots: 1 or 2, else 0.
int dot_segment(std::string_view segment) {
    // Each dot, bare or escaped, counts once, and a third ends the match: "%2E." gives 2, "..."
    // gives 0, and "%2" gives 0 because it is too short.
    int dots = 0;
    while (!segment.empty()) {
        if (segment.front() == '.') {
            segment.remove_prefix(1);
        } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' && lower(segment[2]) == 'e') {
            segment.remove_prefix(3);
        } else {
            return 0;
        }
        if (++dots > 2) return 0;
    }
    return dots;
}

// The path with its "." and ".." segments resolved, as a client resolves them before it sends.
std::string without_dot_segments(std::string_view path) {
    // The path must start with "/" and not be empty, as judge ensures. For example, "/a/b/../c"
    // keeps a and c and gives "/a/c". "/a/.." keeps nothing, ends on a dot segment, and gives "/".
    // "/a/./" keeps "a" and the empty last segment and gives "/a/". Escaped slashes are not split
    // here.
    std::vector<std::string_view> kept;
    std::string_view rest = path.substr(1);  // past the leading "/"
    bool trailing = false;
    for (;;) {
        auto slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        int dots = dot_segment(segment);
        if (dots == 2) {
            if (!kept.empty()) kept.pop_back();
        } else if (dots == 0) {
            kept.push_back(segment);
        }
        if (slash == std::string_view::npos) {
            trailing = dots != 0;
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    std::string out;
    for (auto segment : kept) {
        out += '/';
        out += segment;
    }
    if (out.empty() || trailing) out += '/';
    return out;
}

// Decodes every escape once; nullopt for a broken escape.
std::optional<std::string> decoded(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    // A single pass, so "%252E" becomes "%2E" and not "."; a second escape is never read.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        // A trailing "%" or "%4" has no second hex digit, so it yields -1 and the whole path is
        // refused.
        int hi = i + 1 < path.size() ? hex_value(path[i + 1]) : -1;
        int lo = i + 2 < path.size() ? hex_value(path[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// The separators a decoded path may hold between names on this system.
bool separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// This runs on the decoded path. An escaped separator that decoding turned into a real one, as in
// "..%2Fx", is split here and caught. On Windows the backslash splits too.
bool has_parent_segment(std::string_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || separator(path[i])) {
            if (path.substr(start, i - start) == "..") return true;
            start = i + 1;
        }
    }
    return false;
}

bool inside(const std::string& real, const std::string& scope) {
    // A separator must follow the scope's text, so scope "/srv/a" does not admit "/srv/ab/x". The
    // scope itself is not inside it, because a name must follow the separator.
    return real.size() > scope.size() + 1 && real.compare(0, scope.size(), scope) == 0 &&
           real[scope.size()] == asset_os::kSeparator;
}

// The file the rest of the path names ("/..." on Linux; "/C:/..." or "/C:\..." on Windows), or
// empty when it names none.
std::string file_of(std::string_view rest) {
#ifdef _WIN32
    // This drops the leading "/", so "/C:/x" becomes "C:/x". A path without a drive letter, a
    // colon and a separator names no file.
    rest.remove_prefix(1);
    if (rest.size() < 3 || !std::isalpha(static_cast<unsigned char>(rest[0])) || rest[1] != ':' || !separator(rest[2]))
        return {};
#endif
    return std::string(rest);
}

std::string_view reason(int status) {
    // Statuses not listed are sent with the phrase "Error".
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 416: return "Requested Range Not Satisfiable";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Error";
    }
}

std::string media_type_of(std::string_view real) {
    // The name is taken from the real path, so the type follows the opened file, not the requested
    // name. Only .webm and .mkv are matched without case; other names go to assets::media_type as
    // spelled.
    auto cut = real.find_last_of(asset_os::kSeparator == '/' ? "/" : "\\/");
    std::string name(cut == std::string_view::npos ? real : real.substr(cut + 1));
    std::string low = name;
    std::transform(low.begin(), low.end(), low.begin(), lower);
    if (low.ends_with(".webm")) return "video/webm";
    if (low.ends_with(".mkv")) return "video/x-matroska";
    return std::string(assets::media_type(name));
}

Answer status_only(int status) {
    // Length 0 and no file: the answer has no body.
    Answer a;
    a.status = status;
    return a;
}

// Whether a comma-separated header list holds the token.
bool lists(const Request& request, std::string_view header, std::string_view token) {
    // Each comma-separated item is trimmed and compared without case, so "Connection: keep-alive,
    // Close" lists "close".
    for (auto value : request.all(header)) {
        while (!value.empty()) {
            auto comma = value.find(',');
            if (same_text(trim(value.substr(0, comma)), token)) return true;
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    return false;
}

bool ends_connection(const Request& request) {
    if (lists(request, "Connection", "close")) return true;
    // HTTP/1.0 ends the connection unless keep-alive is listed.
    if (request.minor == 0 && !lists(request, "Connection", "keep-alive")) return true;
    // A body is never read, so nothing after it could be told apart from it.
    if (!request.all("Transfer-Encoding").empty()) return true;
    for (auto length : request.all("Content-Length"))
        if (trim(length) != "0") return true;
    return false;
}

Answer judge(const Request& request, const Site& site) {
    // The method is checked before Host, so a bad method gets 405 even with a wrong Host.
    if (request.method != "GET" && request.method != "HEAD") {
        Answer a = status_only(405);
        a.headers.push_back({"Allow", "GET, HEAD"});
        return a;
    }
    const std::string host = fmt::format("127.0.0.1:{}", site.port);
    auto hosts = request.all("Host");
    // The Host value is compared byte for byte after trimming, port included.
    if (hosts.size() != 1 || trim(hosts.front()) != host) return status_only(403);

    std::string_view target = request.target;
    if (starts_with_text(target, "http://")) {
        target.remove_prefix(7);
        auto slash = target.find('/');
        if (target.substr(0, slash) != host) return status_only(403);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    } else if (target.empty() || target.front() != '/') {
        // Other forms, such as "*", get 400. One with another scheme's "://" gets 403.
        return target.find("://") != std::string_view::npos ? status_only(403) : status_only(400);
    }
    // The query and fragment are cut before any decoding, so an escaped "?" stays part of the
    // path.
    target = target.substr(0, target.find_first_of("?#"));

    // Dot segments are resolved before decoding, so escaped dots count as dots, but a ".." made by
    // decoding is left for has_parent_segment.
    auto path = decoded(without_dot_segments(target));
    if (!path || path->find('\0') != std::string::npos || has_parent_segment(*path)) return status_only(400);
    const std::string prefix = "/" + site.token + "/";
    // With token "abc", the path must start with "/abc/" and name something after it.
    if (path->size() <= prefix.size() || path->compare(0, prefix.size(), prefix) != 0) return status_only(403);
    // The slash before the rest is kept, so on Linux "/abc/home/u/a.webm" gives "/home/u/a.webm",
    // and on Windows "/abc/C:/x" gives "/C:/x".
    std::string file = file_of(std::string_view(*path).substr(prefix.size() - 1));
    if (file.empty()) return status_only(404);

    // The scope is resolved on every request, so a change to the folder takes effect at once.
    std::string scope = asset_os::real_path(site.scope);
    if (scope.empty()) return status_only(404);
    auto opened = asset_os::File::open(file);
    if (!opened) {
        // Only running out of descriptors is told apart, so the caller can free one and ask again.
        // Every other failure looks like a missing file.
        if (opened.error() != asset_os::File::Failure::NoRoom) return status_only(404);
        Answer busy = status_only(503);
        busy.no_room = true;
        return busy;
    }
    std::string real = opened->real_path();
    // Scope is checked before the file kind, so any object outside the scope gets 403 and a folder
    // inside it gets 404.
    if (!inside(real, scope)) {
        log::warn(kTarget, fmt::format("refused a file outside the asset scope: {}", file));
        return status_only(403);
    }
    if (!opened->regular()) return status_only(404);
    const std::uint64_t size = opened->size();

    Answer a;
    a.headers.push_back({"Content-Type", media_type_of(real)});
    a.headers.push_back({"Accept-Ranges", "bytes"});
    auto ranges = request.all("Range");
    std::optional<std::string> range_header;
    if (!ranges.empty()) {
        std::string joined;
        // Several Range headers are joined with ", ", so parse_range sees a comma and answers the
        // whole file.
        for (auto r : ranges) joined += (joined.empty() ? "" : ", ") + std::string(r);
        range_header = std::move(joined);
    }
    auto range = parse_range(range_header, size);
    switch (range.kind) {
        case RangeAnswer::Kind::Unsatisfiable:
            a.status = 416;
            a.headers.push_back({"Content-Range", fmt::format("bytes */{}", size)});
            return a;
        case RangeAnswer::Kind::Part:
            a.status = 206;
            a.first = range.range.first;
            // "bytes=0-99" of a 1000-byte file gives first 0, last 99 and length 100.
            a.length = range.range.last - range.range.first + 1;
            a.headers.push_back(
                {"Content-Range", fmt::format("bytes {}-{}/{}", range.range.first, range.range.last, size)});
            break;
        case RangeAnswer::Kind::Whole:
            a.status = 200;
            a.first = 0;
            a.length = size;
            break;
    }
    // HEAD gets the same head and Content-Length as GET but no file. An empty body carries none
    // either, so a 0-byte file answers 200 with length 0.
    if (request.method == "GET" && a.length > 0) a.file = std::move(*opened);
    return a;
}

}  // namespace

// For a 1000-byte file: "bytes=-500" gives 500–999, "bytes=-5000" gives 0–999 as a 206,
// "bytes=900-" gives 900–999, "bytes=1000-" is unsatisfiable, and "bytes=5-2" or "bytes=-" answers
// the whole file.
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size) {
    using Kind = RangeAnswer::Kind;
    if (!header) return {};
    std::string_view h = trim(*header);
    if (!starts_with_text(h, "bytes=")) return {};
    h.remove_prefix(6);
    if (h.find(',') != std::string_view::npos) return {};
    h = trim(h);
    auto dash = h.find('-');
    if (dash == std::string_view::npos) return {};
    auto first_text = trim(h.substr(0, dash));
    auto last_text = trim(h.substr(dash + 1));
    if (first_text.empty()) {
        auto suffix = number(last_text);
        if (!suffix) return {};
        // The size check also keeps size - 1 below from wrapping.
        if (*suffix == 0 || size == 0) return {Kind::Unsatisfiable, {}};
        std::uint64_t n = std::min(*suffix, size);
        return {Kind::Part, {size - n, size - 1}};
    }
    auto first = number(first_text);
    if (!first) return {};
    std::uint64_t last = UINT64_MAX;
    if (!last_text.empty()) {
        auto l = number(last_text);
        if (!l || *l < *first) return {};
        last = *l;
    }
    // Past this point size is at least 1, so size - 1 cannot wrap.
    if (*first >= size) return {Kind::Unsatisfiable, {}};
    return {Kind::Part, {*first, std::min(last, size - 1)}};
}

namespace asset_rules {

// The views point into this request's header strings and last only as long as the request is alive
// and unchanged.
std::vector<std::string_view> Request::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& h : headers)
        if (same_text(h.name, name)) out.push_back(h.value);
    return out;
}

// For "GET / HTTP/1.1\r\n\r\n", the first LF is at 15, the CR at 16 is skipped, and the LF at 17
// returns 18. Mixed endings such as "\n\r\n" also end the head.
std::size_t head_end(std::string_view received) {
    // The empty line: a line feed right after the one before, with or without a carriage return.
    for (std::size_t i = received.find('\n'); i != std::string_view::npos; i = received.find('\n', i + 1)) {
        std::size_t next = i + 1;
        if (next < received.size() && received[next] == '\r') ++next;
        if (next < received.size() && received[next] == '\n') return next + 1;
    }
    return std::string_view::npos;
}

std::expected<Request, int> parse_head(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        auto lf = head.find('\n');
        std::string_view line = head.substr(0, lf);
        // One CR before each LF is removed; bare-LF lines stay as they are.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        head.remove_prefix(lf + 1);
    }
    // Empty lines before the request line are to be skipped; the last line is the empty one.
    std::size_t at = 0;
    while (at < lines.size() && lines[at].empty()) ++at;
    // A head of nothing but empty lines has no request line.
    if (at >= lines.size()) return std::unexpected(400);

    Request request;
    std::string_view line = lines[at++];
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are allowed. "GET  / HTTP/1.1" passes this check but leaves an empty
    // target, which is then refused.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return std::unexpected(400);
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method) || target.empty()) return std::unexpected(400);
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::unexpected(400);
    if (version.size() != 8 || !version.starts_with("HTTP/") || version[6] != '.' || version[5] < '0' ||
        version[5] > '9' || version[7] < '0' || version[7] > '9')
        return std::unexpected(400);
    // A well-formed version other than 1.0 or 1.1, such as "HTTP/2.0" or "HTTP/1.2", gets 505, not
    // 400.
    if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) return std::unexpected(505);
    request.method = std::string(method);
    request.target = std::string(target);
    request.minor = version[7] - '0';

    // Headers end at the first empty line; anything after it is not read.
    for (; at < lines.size(); ++at) {
        std::string_view h = lines[at];
        if (h.empty()) break;
        // A folded line, a name with white space before the colon, or no colon at all.
        auto colon = h.find(':');
        // A folded line begins with white space, which is not a token character, so it fails here
        // like a missing colon.
        if (colon == std::string_view::npos || !is_token(h.substr(0, colon))) return std::unexpected(400);
        std::string_view value = trim(h.substr(colon + 1));
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return std::unexpected(400);
        request.headers.push_back({std::string(h.substr(0, colon)), std::string(value)});
    }
    return request;
}

Answer answer(const Request& request, const Site& site) {
    Answer a = judge(request, site);
    // A 503 for want of a descriptor gives its connection's back.
    a.close = a.no_room || ends_connection(request);
    return a;
}

Answer refusal(int status) {
    Answer a = status_only(status);
    a.close = true;
    return a;
}

std::string head_text(const Answer& answer) {
    // Content-Length is always written, even for HEAD and bodiless errors, where it is the
    // answer's length field: 0 for status-only answers.
    std::string out = fmt::format("HTTP/1.1 {} {}\r\n", answer.status, reason(answer.status));
    for (const auto& h : answer.headers) out += fmt::format("{}: {}\r\n", h.name, h.value);
    out += fmt::format("Content-Length: {}\r\n", answer.length);
    if (answer.close) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

std::string address_path(const std::filesystem::path& file) {
    std::string out;
    // Each segment is escaped byte by byte. On Linux, "/home/u/a b.webm" gives
    // "/home/u/a%20b.webm"; relative_path drops the root "/".
    auto escape = [&out](std::string_view part) {
        out += '/';
        for (char c : part) {
            auto u = static_cast<unsigned char>(c);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~')
                out += c;
            else
                out += fmt::format("%{:02X}", u);
        }
    };
#ifdef _WIN32
    // The drive is the first segment ("C:"), then the names below it.
    if (file.has_root_name()) escape(file.root_name().string());
#endif
    // On Windows, the drive "C:" becomes "/C%3A", which judge decodes once back to "/C:/" as
    // file_of expects.
    for (const auto& part : file.relative_path()) {
#ifdef _WIN32
        // u8string gives UTF-8 bytes to escape. On Linux the native bytes are escaped as they are.
        escape(reinterpret_cast<const char*>(part.u8string().c_str()));
#else
        escape(part.native());
#endif
    }
    return out;
}

}  // namespace asset_rules
}  // namespace parlova::host
