// The HTTP client on libcurl.
#include "host/http.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace parlova::host {

namespace {

// libcurl's global setup must run once before any handle is made; call_once keeps it to a single
// run even when several threads send their first request at once.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Holds the state that both callbacks share for one transfer. head_seen makes on_head fire only
// for the first final head. stopped_at_head tells http_send that an abort came from on_head and is
// not an error.
struct Transfer {
    const HttpRequest* request;
    HttpResponse response;
    bool head_seen = false;
    bool stopped_at_head = false;
    bool location_seen = false;  // in the head being read
};

size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // Any return other than len makes libcurl abort with a write error, so on_body answering false
    // ends the transfer. A streamed body is not also kept in response.body.
    if (t->request->on_body) return t->request->on_body(std::string_view(data, len)) ? len : 0;
    t->response.body.append(data, len);
    return len;
}

// Only the line is folded to lower case, so the prefix must already be lower case.
bool starts_with_nocase(std::string_view line, std::string_view lower_prefix) {
    if (line.size() < lower_prefix.size()) return false;
    for (size_t i = 0; i < lower_prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != lower_prefix[i]) return false;
    return true;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    // The blank line closes a head; a 1xx head is followed by another one, and so is a redirect
    // that the client follows.
    if (line == "\r\n" || line == "\n") {
        // For example, a 301 with a Location header and then a 200: the blank line after the 301
        // sees location_seen and is skipped, and the 200 fires on_head. A 3xx without Location
        // counts as final, and a 100 head is never reported.
        const bool followed_redirect = t->response.status >= 300 && t->response.status < 400 && t->location_seen;
        // Reset at each blank line, so a Location in one head does not mark the next.
        t->location_seen = false;
        if (t->response.status >= 200 && !followed_redirect && !t->head_seen) {
            t->head_seen = true;
            if (t->request->on_head && !t->request->on_head(t->response.status)) {
                t->stopped_at_head = true;
                // Returning less than len aborts the transfer. http_send then sees a failing code
                // with stopped_at_head set.
                return 0;
            }
        }
    } else if (starts_with_nocase(line, "location:")) {
        t->location_seen = true;
    } else if (line.starts_with("HTTP/")) {
        auto sp = line.find(' ');
        // Takes the three characters after the first space, so "HTTP/1.1 404 Not Found" gives 404;
        // atol gives 0 for text that is not a number.
        if (sp != std::string_view::npos) t->response.status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
    }
    return len;
}

}  // namespace

std::expected<HttpResponse, HttpError> http_send(const HttpRequest& request) {
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(HttpError{HttpError::Kind::Other, "cannot start the HTTP client"});
    Transfer t{&request, {}, false, false, false};
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    for (auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    // No "Expect: 100-continue" round trip for small JSON bodies.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // Without this, libcurl may use signals for timeouts, which does not suit a multi-threaded
    // program.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    // A proxy's own "200 Connection established" head is not the response's head.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Redirects obey the same protocol list, so an https_only request cannot be sent on to plain
    // http.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    if (request.send_user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, "parlova/0.1.0");
    // An empty proxy turns proxies off, including those named in the environment.
    if (!request.system_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (request.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // This is libcurl's code for the last response; when nonzero it takes precedence over the
    // status parsed from the heads.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    // An abort by on_body still lands here and is reported as Other, while an abort by on_head
    // returns the response it has so far.
    if (rc != CURLE_OK && !t.stopped_at_head) {
        std::string message = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        auto kind = HttpError::Kind::Other;
        if (rc == CURLE_COULDNT_CONNECT) kind = HttpError::Kind::Refused;
        if (rc == CURLE_OPERATION_TIMEDOUT) kind = HttpError::Kind::Timeout;
        return std::unexpected(HttpError{kind, std::move(message)});
    }
    if (status) t.response.status = status;
    return std::move(t.response);
}

}  // namespace parlova::host
