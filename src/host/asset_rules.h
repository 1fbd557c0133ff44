#pragma once
// The asset server's rules, apart from its sockets: how a request's head is read, which requests
// are answered, with which file and which part of it, and the answer's head. The connection loop
// (src/host/asset_server.cpp) only moves bytes.
//
// A request is answered only when
//   - its head is well formed HTTP/1.0 or 1.1 (else 400 Bad Request; another version: 505);
//   - its method is GET or HEAD (else 405 Method Not Allowed, with "Allow: GET, HEAD");
//   - it carries exactly one Host header and it names the server ("127.0.0.1:<port>"), and an
//     absolute address in the request line names it too (else 403 Forbidden);
//   - its path, dot segments removed (an escaped dot counts as a dot) and then decoded once, holds
//     no escaped NUL, no escaped separator that makes a ".." segment and no broken escape (else
//     400), and starts with "/<token>/" (else 403);
//   - the rest of the path opens, and the real path of what was opened lies inside the real path
//     of the scope folder (outside: 403; the scope folder missing, a file that does not open, or
//     one that is not a regular file: 404; no descriptor left in the process to open it: 503,
//     and the connection ends).
// A file is judged by what was opened, so a link swapped in between cannot lead out; a FIFO never
// holds the server.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/asset_os.h"

namespace parlova::host {

// What a Range header asks of a file of this size.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};
struct RangeAnswer {
    enum class Kind { Whole, Part, Unsatisfiable } kind = Kind::Whole;
    ByteRange range;  // Part only
};
// No header, another unit, a malformed set and a set of more than one range all answer the whole
// file (a server may ignore Range; it never builds multi-part answers). One range answers that
// slice, its end clamped to the file; a start at or past the end, a zero suffix, or any range of
// an empty file is unsatisfiable. Numbers too large for 64 bits count as past the end (a start)
// or as the whole file (a suffix, an end).
RangeAnswer parse_range(std::optional<std::string_view> header, std::uint64_t size);

namespace asset_rules {

// The longest request head read; a longer one is answered 400 and the connection ends.
inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;
    std::string target;  // as sent
    int minor = 1;       // HTTP/1.<minor>
    std::vector<Header> headers;

    // Every value of the header (names compare without case), in the order sent.
    std::vector<std::string_view> all(std::string_view name) const;
};

// Where the head ends among the bytes received so far: the offset just past its empty line (CRLF
// CRLF, or bare LFs), or npos while it is incomplete.
std::size_t head_end(std::string_view received);

// Reads a complete head (as head_end delimits it). The error is the status to answer: 400 for a
// malformed line or header, 505 for a version other than HTTP/1.0 and 1.1.
std::expected<Request, int> parse_head(std::string_view head);

// The server as a request must name it.
struct Site {
    int port = 0;
    std::string token;
    std::filesystem::path scope;  // the folder whose files are served; empty: none
};

// One answer: its status and head, whether the connection ends after it, and the part of the file
// its body carries (no file: no body).
struct Answer {
    int status = 200;
    std::vector<Header> headers;  // besides Content-Length and Connection
    std::uint64_t length = 0;     // Content-Length
    asset_os::File file;          // the body's file: GET of a 200 or 206 only
    std::uint64_t first = 0;      // the body's first byte in the file
    bool close = false;           // the connection ends once this answer is sent
    // A 503 for want of a descriptor: asking again once one is freed may serve the file.
    bool no_room = false;
};

// The answer to a well-formed request. The connection ends after it when the client asks so
// (HTTP/1.0 without keep-alive, "Connection: close") or when the request carries a body, which is
// never read.
Answer answer(const Request& request, const Site& site);

// The answer to a head that could not be read (400, 505): no body, and the connection ends.
Answer refusal(int status);

// The answer's head as sent: status line, headers, Content-Length, "Connection: close" when it
// ends the connection, and the empty line.
std::string head_text(const Answer& answer);

// The path of a file (absolute) as the server's address carries it: each segment percent-encoded
// once, everything but letters, digits and "-._~" escaped.
std::string address_path(const std::filesystem::path& file);

}  // namespace asset_rules
}  // namespace parlova::host
