/*
 * Starts WebKitWebDriver as a child process on a loopback port and speaks to it over HTTP. The
 * constructor polls /status until the driver answers. Every call then goes through request, which
 * makes one libcurl exchange and gives back the status and the parsed body. new_session must run
 * before command and the helpers built on it, since session_ supplies the id in each path. The
 * destructor ends the session, then stops the child with SIGTERM, and with SIGKILL if it is still
 * there after 5 s.
 */
#include "webdriver.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>
#include <thread>

#include "wait.h"

namespace parlova::testing {

namespace {

// Binding to port 0 lets the kernel pick an unused loopback port. getsockname reads that port
// back, and the socket is closed again so the driver can bind the port itself.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// libcurl write callback: appends size*n bytes to the std::string passed as out. Returning the
// full count tells libcurl that every byte was taken.
size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Decodes standard base64 (the screenshot's encoding).
std::string base64_decode(std::string_view in) {
    // Maps a character to its 6-bit value, or -1 for anything else, such as '=' padding or a line
    // break, which the loop then skips.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    int buffer = 0, bits = 0;
    for (char c : in) {
        int v = value(c);
        if (v < 0) continue;
        // Bits gather in buffer and a byte is emitted each time 8 are ready. For "TWFu" (19, 22,
        // 5, 46): after T and W, buffer is 19<<6|22 = 1238 with 12 bits, so bits drops to 4 and
        // (1238>>4)&0xff = 77, 'M'.
        buffer = (buffer << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return out;
}

}  // namespace

WebDriver::WebDriver(const std::vector<std::string>& env, const std::filesystem::path& log_file) {
    // The port is chosen before the fork so that both the child's --port argument and the parent's
    // requests use it.
    port_ = free_port();
    std::vector<std::string> args = {"WebKitWebDriver", fmt::format("--port={}", port_)};
    pid_ = ::fork();
    if (pid_ == 0) {
        // The child sends its stdout and stderr to the log file. If the file cannot be opened,
        // they stay as they were.
        int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        // exec takes mutable char* arrays ending in nullptr, so they point into copies of args and
        // env. The child gets exactly env; exit code 127 means exec failed.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_copy = env;
        for (auto& e : env_copy) envp.push_back(e.data());
        envp.push_back(nullptr);
        ::execvpe("WebKitWebDriver", argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid_ < 0) throw WebDriverError("cannot start WebKitWebDriver");
    // Polls every 50 ms for up to 30 s. Until the driver listens, request throws WebDriverError,
    // which counts as not yet answering.
    const bool answering = wait_until(
        [&] {
            try {
                return request("GET", "/status", nullptr).first == 200;
            } catch (const WebDriverError&) {
                return false;
            }
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    if (!answering) throw WebDriverError("WebKitWebDriver did not answer on its port");
}

WebDriver::~WebDriver() {
    // delete_session can throw when the request fails, and a destructor must not let that through.
    try {
        delete_session();
    } catch (...) {
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // With WNOHANG, waitpid gives 0 while the child still runs and nonzero once it is reaped
        // or cannot be waited for.
        if (!wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
    }
}

std::pair<long, Json> WebDriver::request(std::string_view method, const std::string& path,
                                         const Json* body) {
    // A new session waits for the program to start and connect; scripts may wait for late answers.
    const long timeout = path == "/session" ? 120L : 300L;
    CURL* curl = curl_easy_init();
    std::string url = fmt::format("http://127.0.0.1:{}{}", port_, path);
    // payload must live until curl_easy_perform, because CURLOPT_POSTFIELDS does not copy the
    // data.
    std::string response, payload = body ? body->dump() : std::string();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
    // "*" keeps any proxy set in the environment away from loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    CURLcode rc = curl_easy_perform(curl);
    // status stays 0 when no response arrived.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Only transport failures throw here; an HTTP error status goes back to the caller with its
    // body.
    if (rc != CURLE_OK) throw WebDriverError(fmt::format("{} {}: {}", method, path, curl_easy_strerror(rc)));
    // Parsing without exceptions: a body that is not JSON is kept as a JSON string, so error
    // messages can still show it.
    Json parsed = Json::parse(response, nullptr, false);
    return {status, parsed.is_discarded() ? Json(response) : parsed};
}

void WebDriver::new_session(const std::filesystem::path& binary, const std::vector<std::string>& args) {
    Json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"webkitgtk:browserOptions", {{"binary", binary.string()}, {"args", args}}}}}}}};
    auto [status, body] = request("POST", "/session", &caps);
    // A created session answers {"value":{"sessionId":...}}.
    if (status != 200 || !body.contains("value") || !body["value"].contains("sessionId"))
        throw WebDriverError(fmt::format("new session failed ({}): {}", status, body.dump()));
    session_ = body["value"]["sessionId"].get<std::string>();
    // The script timeout of 300000 ms matches the 300 s libcurl limit used for session commands.
    command("POST", "/timeouts", {{"script", 300000}});
}

void WebDriver::delete_session() {
    if (session_.empty()) return;
    // session_ is empty before the DELETE is sent, so a failing request still leaves no session
    // and the destructor does not try again. clear() is needed because a moved-from string's
    // content is unspecified.
    auto id = std::move(session_);
    session_.clear();
    request("DELETE", "/session/" + id, nullptr);
}

Json WebDriver::command(std::string_view method, std::string_view path, const Json& body) {
    if (session_.empty()) throw WebDriverError("no session");
    std::string full = fmt::format("/session/{}{}", session_, path);
    // GET and DELETE go without a body; other methods send body, an empty object by default.
    auto [status, reply] = request(method, full, method == "GET" || method == "DELETE" ? nullptr : &body);
    if (status != 200) {
        std::string text = reply.dump();
        // A W3C error reply carries value.error and value.message, which give a shorter text than
        // the whole reply.
        if (reply.is_object() && reply.contains("value") && reply["value"].is_object())
            text = fmt::format("{}: {}", reply["value"].value("error", ""), reply["value"].value("message", ""));
        throw WebDriverError(fmt::format("{} {} failed ({}): {}", method, path, status, text));
    }
    // Gives the reply's value member, or null JSON when there is none.
    return reply.is_object() && reply.contains("value") ? reply["value"] : Json();
}

Json WebDriver::execute(std::string_view script, const Json& args) {
    return command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

Json WebDriver::execute_async(std::string_view script, const Json& args) {
    return command("POST", "/execute/async", {{"script", script}, {"args", args}});
}

void WebDriver::navigate(std::string_view url) { command("POST", "/url", {{"url", url}}); }

std::string WebDriver::current_url() { return command("GET", "/url").get<std::string>(); }

std::string WebDriver::title() { return command("GET", "/title").get<std::string>(); }

Json WebDriver::window_rect() { return command("GET", "/window/rect"); }

void WebDriver::set_window_rect(int width, int height) {
    command("POST", "/window/rect", {{"width", width}, {"height", height}});
}

std::string WebDriver::screenshot_png() {
    // The driver returns the screenshot as a base64 string.
    return base64_decode(command("GET", "/screenshot").get<std::string>());
}

}  // namespace parlova::testing
