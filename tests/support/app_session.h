#pragma once
// AppSession: the real program, started by WebKitWebDriver in a home of its own, for end-to-end
// tests. Each session gets a temporary HOME with XDG folders inside it (so the Videos, data and log
// folders of the program are the session's), a copy of the built program in a folder of its own
// with the sidecars beside it, and a WebDriver session on its window.
//
//   AppSession app;                       // or AppSession app({.env = {{"NAME", "value"}}});
//   app.start();
//   auto r = app.invoke("downloading");   // r.ok, r.value (JSON) or r.error (the error text)
//   app.capture("download");              // then app.events("download") lists the payloads
//   app.restart();                        // same HOME, so web storage and files stay
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/json.h"
#include "webdriver.h"

namespace parlova::testing {

struct AppOptions {
    // Extra environment variables of the program (they override the session's own).
    std::vector<std::pair<std::string, std::string>> env;
    // Folders put in front of PATH (for a stand-in xdg-open, for example).
    std::vector<std::filesystem::path> path_prefix;
    // Links to the system's yt-dlp and ffmpeg beside the program; false leaves the folder without
    // sidecars until the test puts its own with put_sidecar().
    bool real_sidecars = true;
    // The program to run; empty means the built `parlova`.
    std::filesystem::path binary;
    // Runs `binary` where it stands, with whatever lies beside it (an installed program and its
    // sidecars), in place of a copy in the session's folder; real_sidecars is then not looked at.
    bool in_place = false;
};

// The answer of one command call.
struct InvokeResult {
    bool ok = false;
    Json value;         // the JSON result when ok
    std::string error;  // the error text otherwise
};

class AppSession {
public:
    explicit AppSession(AppOptions options = {});
    ~AppSession();
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    // Starts the driver and the program, then waits until the page has loaded with its bridge.
    void start();
    // Ends the WebDriver session (the window closes), waits for the program to exit, stops the driver.
    void stop();
    // stop() then start(): the same HOME and program folder.
    void restart();
    bool running() const { return driver_ != nullptr; }

    // The session's folders.
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path videos_dir() const { return home() / "Videos"; }
    std::filesystem::path library_dir() const { return videos_dir() / "Parlova"; }
    std::filesystem::path data_dir() const;  // the program's data folder (web storage, pack, history)
    std::filesystem::path log_dir() const;   // the program's log folder
    std::filesystem::path bin_dir() const { return root_ / "bin"; }
    std::filesystem::path program() const;

    // Replaces a sidecar beside the program by an executable script (e.g. a yt-dlp stand-in).
    void put_sidecar(std::string_view name, std::string_view script);

    // Calls a command through window.__PARLOVA__.invoke with a JSON object text of arguments.
    InvokeResult invoke(std::string_view name, std::string_view args_json = "{}");

    // Runs a script in the page (execute/sync: a returned promise is awaited).
    Json eval_js(std::string_view script, const Json& args = Json::array());
    // Polls a page expression until it is truthy; false once the time-out has passed. A page in the
    // middle of loading counts as not yet, so waits survive navigations and a slow machine.
    bool eventually(std::string_view expression, std::chrono::milliseconds timeout = std::chrono::seconds(90));
    // Runs a script whose last argument is the callback that ends it (execute/async).
    Json eval_async(std::string_view script, const Json& args = Json::array());

    // Starts collecting the payloads of an event in the page (until the page reloads).
    void capture(std::string_view event);
    // The payloads collected so far, in arrival order.
    Json events(std::string_view event);
    // Waits until at least count payloads arrived; returns them (fewer after the time-out).
    Json wait_for_events(std::string_view event, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Writes a screenshot of the view to a PNG file.
    void screenshot(const std::filesystem::path& png);

    // The program's process id while it runs, else -1.
    int app_pid() const { return app_pid_; }
    // What the driver and the program wrote to standard output and error so far.
    std::string output() const;

    WebDriver& driver();

private:
    void wait_for_page();

    AppOptions options_;
    std::filesystem::path root_;
    std::unique_ptr<WebDriver> driver_;
    int app_pid_ = -1;
};

}  // namespace parlova::testing
