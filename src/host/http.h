#pragma once
// The HTTP client shared by the pack download, the update facility and the AnkiConnect client.
// HTTP/1.1 only; one total time-out per request; proxies either from the system (on Linux the usual
// proxy environment variables, on Windows the system's proxy settings) or none at all. libcurl on
// Linux (linux/http.cpp), WinHTTP on Windows (windows/http.cpp).
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlova::host {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{30000};
    bool system_proxy = true;  // false: no proxy at all, neither configured nor the system's
    // true: HTTPS only, redirects included (a redirect to plain HTTP fails the request).
    bool https_only = false;
    // false: the request carries no User-Agent header (the pack download sends none of its own).
    bool send_user_agent = true;
    // Extra certificate authority file trusted for this request (tests' own loopback servers). Linux
    // only: on Windows the system's certificate store is the one trust, and such an authority is
    // added there.
    std::optional<std::filesystem::path> ca_file;
    // When set, the body is streamed here instead of kept; returning false aborts the transfer.
    std::function<bool(std::string_view chunk)> on_body;
    // Called once with the status when the response head is in; returning false stops the transfer
    // before any body is read (the response then carries the status and an empty body).
    std::function<bool(long status)> on_head;
};

struct HttpResponse {
    long status = 0;
    std::string body;  // empty when on_body took it
};

struct HttpError {
    enum class Kind { Refused, Timeout, Other };
    Kind kind;
    std::string message;  // the client's own description
};

std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request);

// The standard reason phrase of a status ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace parlova::host
