#pragma once
// A small WebDriver client for end-to-end tests: starts WebKitWebDriver on a free loopback port and
// speaks the W3C protocol to it with libcurl. Failures throw WebDriverError with the driver's text.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/json.h"

namespace parlova::testing {

struct WebDriverError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WebDriver {
public:
    // Starts the driver with exactly this environment ("NAME=value" entries); its output and the
    // output of the program it starts go to log_file.
    WebDriver(const std::vector<std::string>& env, const std::filesystem::path& log_file);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    int port() const { return port_; }
    int pid() const { return pid_; }

    // Creates the session: the driver starts `binary` with `args` and connects to it.
    void new_session(const std::filesystem::path& binary, const std::vector<std::string>& args = {});
    // Ends the session (the driver asks the program to close its window). No-op without a session.
    void delete_session();
    bool has_session() const { return !session_.empty(); }

    // One command of the session: method, path below /session/<id> (e.g. "/url"), JSON body.
    Json command(std::string_view method, std::string_view path, const Json& body = Json::object());

    // execute/sync awaits a returned promise; execute/async passes a callback as the last argument.
    Json execute(std::string_view script, const Json& args = Json::array());
    Json execute_async(std::string_view script, const Json& args = Json::array());

    void navigate(std::string_view url);
    std::string current_url();
    std::string title();
    Json window_rect();
    void set_window_rect(int width, int height);
    // The view as PNG bytes.
    std::string screenshot_png();

private:
    std::pair<long, Json> request(std::string_view method, const std::string& path, const Json* body);

    int pid_ = -1;
    int port_ = 0;
    std::string session_;
};

}  // namespace parlova::testing
