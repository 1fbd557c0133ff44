// The HTTP client on WinHTTP: the system's proxy settings (or none at all), HTTP/1.1, one total
// time-out per request, redirects followed here so that a redirect to plain HTTP can fail an
// HTTPS-only request and only the final head reaches on_head. Certificates are checked against
// the system's store; `ca_file` is not read on this system (the store is where an extra authority
// belongs, the tests' own one included).
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <string>
#include <string_view>

#include "host/http.h"
#include "host/windows/text.h"

namespace parlova::host {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one WinHTTP handle and closes it when it goes out of scope. In http_send the session,
// connection and request are declared in that order, so they close in reverse: the request first,
// then its connection, then the session. Copying is deleted so that a handle is never closed
// twice.
struct Handle {
    HINTERNET h = nullptr;
    Handle() = default;
    explicit Handle(HINTERNET x) : h(x) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (h) ::WinHttpCloseHandle(h);
    }
    explicit operator bool() const { return h != nullptr; }
};

// Any code not listed gets its number appended. For example, code 5 gives "HTTP client error 5".
std::string describe(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_CANNOT_CONNECT: return "Could not connect to server";
        case ERROR_WINHTTP_TIMEOUT: return "Operation timed out";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "Could not resolve host name";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "Connection was reset or closed";
        case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "Unsupported protocol";
        case ERROR_WINHTTP_REDIRECT_FAILED: return "Redirect failed";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server's answer is not HTTP";
        case ERROR_WINHTTP_SECURE_FAILURE: return "SSL certificate problem: the server's certificate is not trusted";
        case ERROR_WINHTTP_SECURE_INVALID_CA: return "SSL certificate problem: unknown certificate authority";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "SSL certificate problem: the certificate names another host";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "SSL certificate problem: the certificate has expired";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "SSL connect error";
        case ERROR_WINHTTP_OPERATION_CANCELLED: return "Transfer aborted";
        default: return "HTTP client error " + std::to_string(code);
    }
}

// Only a refused connection and a time-out get their own kind. Every other code, certificate
// failures included, is Kind::Other with the text from describe.
HttpError failure(DWORD code) {
    auto kind = HttpError::Kind::Other;
    if (code == ERROR_WINHTTP_CANNOT_CONNECT) kind = HttpError::Kind::Refused;
    if (code == ERROR_WINHTTP_TIMEOUT) kind = HttpError::Kind::Timeout;
    return HttpError{kind, describe(code)};
}

// Reads GetLastError, so it must be called straight after the failing WinHTTP call (or after
// bound_by), before any other call can change the thread's last error.
HttpError last_failure() { return failure(::GetLastError()); }

// A URL split into the wide-character parts that WinHttpConnect and WinHttpOpenRequest take.
struct Url {
    bool https = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with the query
};

std::expected<Url, HttpError> crack(const std::string& url) {
    std::wstring wide = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // Nonzero lengths with null pointers ask WinHttpCrackUrl to point into `wide` rather than copy
    // each part into a buffer of its own.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts))
        return std::unexpected(failure(ERROR_WINHTTP_INVALID_URL));
    Url u;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS)
        u.https = true;
    else if (parts.nScheme != INTERNET_SCHEME_HTTP)
        return std::unexpected(failure(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    // The part pointers lead into `wide`, which dies when this function returns, so each part is
    // copied out here.
    u.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    u.port = parts.nPort;
    u.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) u.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (u.path.empty()) u.path = L"/";
    return u;
}

// The address a Location header names, taken against the address it came from.
std::string resolve_location(const std::string& base, const std::string& location) {
    // A Location header that already has a scheme replaces the whole address.
    if (location.find("://") != std::string::npos) return location;
    const size_t scheme_end = base.find("://");
    const std::string scheme = base.substr(0, scheme_end);
    if (location.starts_with("//")) return scheme + ":" + location;
    const size_t authority_end = base.find_first_of("/?#", scheme_end + 3);
    const std::string origin = base.substr(0, authority_end);
    if (location.starts_with("/")) return origin + location;
    std::string path = authority_end == std::string::npos ? "/" : base.substr(authority_end);
    path = path.substr(0, path.find_first_of("?#"));
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The result is clamped to 0 through INT_MAX, because WinHttpSetTimeouts takes an int. A
    // deadline already past gives 0.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 0x7fffffff));
}

// Each phase may take no longer than what is left of the request's whole time.
bool bound_by(HINTERNET request, Clock::time_point deadline) {
    // When nothing is left, no phase is started. The error is set to the time-out code so that
    // last_failure reports Kind::Timeout.
    const int left = remaining_ms(deadline);
    if (left == 0) {
        ::SetLastError(ERROR_WINHTTP_TIMEOUT);
        return false;
    }
    // All four limits (resolve, connect, send, receive) get the same remaining time. Each call
    // made before a phase shrinks them, so together all the phases and all the hops stay within
    // the one deadline.
    return ::WinHttpSetTimeouts(request, left, left, left, left);
}

std::wstring query_header(HINTERNET request, DWORD which) {
    // The first query with no buffer only learns the size in bytes. An absent header, or any error
    // other than the expected short buffer, gives an empty string.
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring out(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return {};
    // On success the size no longer counts the terminating null, so this trims it.
    out.resize(size / sizeof(wchar_t));
    return out;
}

HINTERNET open_session(bool system_proxy, bool user_agent) {
    // With no agent wanted, the session's agent name is empty.
    const wchar_t* agent = user_agent ? L"parlova/0.1.0" : L"";
    if (!system_proxy)
        return ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // The system's proxy settings (static or automatic configuration), with the older form where
    // the system does not know the newer one.
    HINTERNET s = ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
    if (!s)
        s = ::WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    return s;
}

// Hop 0 is the first request, so up to ten redirects are followed. The eleventh redirect ends in
// an error.
constexpr int kMaxRedirects = 10;

}  // namespace

std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request) {
    // One deadline covers every hop, from the first connection to the last byte of the body.
    const auto deadline = Clock::now() + request.timeout;
    Handle session(open_session(request.system_proxy, request.send_user_agent));
    if (!session) return std::unexpected(HttpError{HttpError::Kind::Other, "cannot start the HTTP client"});
    // HTTP/2 stays off (WinHTTP offers it only when asked); no decompression is asked for either.

    std::string url = request.url;
    std::string method = request.method;
    // A body goes out only with POST. It stays off once a redirect turns the request into a GET.
    bool send_body = method == "POST";
    for (int hop = 0;; ++hop) {
        auto target = crack(url);
        if (!target) return std::unexpected(target.error());
        // Checked on every hop, so a redirect from HTTPS to plain HTTP fails here, before any
        // connection to the plain address.
        if (request.https_only && !target->https)
            return std::unexpected(HttpError{HttpError::Kind::Other, "Protocol \"http\" not supported or disabled"});

        // A new connection and request are made for each hop. Both are closed at the end of the
        // iteration, before the next hop starts.
        Handle connection(::WinHttpConnect(session.h, target->host.c_str(), target->port, 0));
        if (!connection) return std::unexpected(last_failure());
        const std::wstring verb = widen(method);
        Handle req(::WinHttpOpenRequest(connection.h, verb.c_str(), target->path.c_str(), L"HTTP/1.1",
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        target->https ? WINHTTP_FLAG_SECURE : 0));
        if (!req) return std::unexpected(last_failure());
        // Without this, WinHTTP would follow redirects itself, out of reach of the HTTPS-only
        // check and the hop count. Cookies are turned off as well, so the session keeps none
        // between hops.
        DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
        ::WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);

        std::wstring headers;
        // The caller's headers are sent again, unchanged, on every hop, even after a switch to
        // GET.
        for (const auto& [name, value] : request.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
        if (!request.send_user_agent) headers += L"User-Agent:\r\n";

        // This limit covers name resolution, connecting and sending.
        if (!bound_by(req.h, deadline)) return std::unexpected(last_failure());
        const std::string& body = request.body;
        // A header length of -1 means the text ends at its null. Methods other than POST send no
        // body and declare a length of zero, even when request.body is set.
        const BOOL sent = ::WinHttpSendRequest(
            req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : DWORD(-1), send_body && !body.empty() ? const_cast<char*>(body.data()) : nullptr,
            send_body ? static_cast<DWORD>(body.size()) : 0, send_body ? static_cast<DWORD>(body.size()) : 0, 0);
        if (!sent) return std::unexpected(last_failure());
        // The limits are set again with what is left after sending, so waiting for the answer uses
        // only the remaining time.
        if (!bound_by(req.h, deadline) || !::WinHttpReceiveResponse(req.h, nullptr))
            return std::unexpected(last_failure());

        DWORD status = 0, size = sizeof status;
        if (!::WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return std::unexpected(last_failure());

        // A redirect status without a Location header is not followed. It falls through and is
        // returned as the final response, with its body.
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            const std::wstring location = query_header(req.h, WINHTTP_QUERY_LOCATION);
            if (!location.empty()) {
                if (hop == kMaxRedirects)
                    return std::unexpected(HttpError{HttpError::Kind::Other, "Maximum (10) redirects followed"});
                // The location is resolved against the current hop's address, which may itself
                // have come from an earlier redirect.
                url = resolve_location(url, narrow(location));
                // As browsers do: a 303, and a 301 or 302 after a POST, go on as a GET without the body.
                if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                    method = "GET";
                    send_body = false;
                }
                // The continue runs the destructors of req and connection before the next target
                // is cracked.
                continue;
            }
        }

        HttpResponse response;
        response.status = static_cast<long>(status);
        // on_head sees only the final status. Returning false gives back the status with an empty
        // body, and the body is never read.
        if (request.on_head && !request.on_head(response.status)) return response;
        for (;;) {
            // The limits are set again before every read, so a slow body also stops at the
            // deadline.
            if (!bound_by(req.h, deadline)) return std::unexpected(last_failure());
            char buffer[64 * 1024];
            DWORD got = 0;
            if (!::WinHttpReadData(req.h, buffer, sizeof buffer, &got)) return std::unexpected(last_failure());
            // A read of zero bytes is the end of the body.
            if (got == 0) break;
            // With on_body, chunks are handed on as they arrive and response.body stays empty. A
            // false from on_body ends the request with an error.
            if (request.on_body) {
                if (!request.on_body(std::string_view(buffer, got)))
                    return std::unexpected(HttpError{HttpError::Kind::Other, "Failure writing output to destination"});
            } else {
                response.body.append(buffer, got);
            }
        }
        return response;
    }
}

}  // namespace parlova::host
