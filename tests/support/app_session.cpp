/*
 * Runs the real program under a WebDriver in a throwaway home. The constructor makes a mkdtemp
 * root with home, Videos and bin folders and, unless in_place is set, links or copies the program
 * into bin. start builds the child's environment from the current one plus the session's XDG
 * folders, proxy settings and PATH prefix, starts the driver, takes the program's pid as the
 * driver's child and waits for the page's bridge. invoke, eval_js, capture and events all go
 * through driver(), which throws until start has succeeded. The destructor stops the program and
 * removes the root unless PARLOVA_KEEP_E2E is set.
 */
#include "app_session.h"
#include "process_watch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "wait.h"

// Lets start copy the test's own environment into the program's.
extern char** environ;

namespace fs = std::filesystem;

namespace parlova::testing {

namespace {

// Must match the subfolder the program uses under its data and state homes.
constexpr std::string_view kIdentifier = "com.kelvo.glimt";

// The first child process of parent, found through /proc.
int child_of(int parent) {
    // Only numeric /proc entries are processes. The scan order is unspecified, so with several
    // live children any one of them may be returned.
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = proc::stat_text(std::stoi(name));
        // The command name in stat is in parentheses and may itself hold spaces or ')', so parsing
        // starts after the last ')'. The +2 skips ") ": "1234 (parlova) S 1200 …" gives state "S"
        // and ppid 1200.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        // Zombies are skipped, so a child that has already exited is not taken for the program.
        if (ppid == parent && state != "Z") return std::stoi(name);
    }
    // -1 when no child is found; alive() treats it as not running.
    return -1;
}

bool alive(int pid) {
    return pid > 0 && proc::process_running(pid);
}

void link_or_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove(to, ec);
    // A hard link fails across filesystems, and the copy then takes over; the earlier remove is
    // needed because linking onto an existing file also fails.
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

AppSession::AppSession(AppOptions options) : options_(std::move(options)) {
    std::string tmpl = (fs::temp_directory_path() / "parlova-e2e-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer itself, so tmpl ends up holding the real folder
    // name.
    if (!::mkdtemp(tmpl.data())) throw WebDriverError("cannot make a temporary folder");
    root_ = tmpl;
    fs::create_directories(home() / ".config");
    fs::create_directories(videos_dir());
    fs::create_directories(bin_dir());
    // Points the Videos folder at $HOME/Videos, so the program's videos folder is the session's
    // videos_dir().
    std::ofstream(home() / ".config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";

    // In place, nothing is copied or linked and bin stays empty; program() then returns the binary
    // itself.
    if (options_.in_place) return;
    fs::path binary = options_.binary.empty() ? fs::path(PARLOVA_APP_BINARY) : options_.binary;
    link_or_copy(binary, program());
    if (options_.real_sidecars) {
        for (const char* name : {"yt-dlp", "ffmpeg"}) {
            fs::path real = fs::path("/usr/bin") / name;
            // Only sidecars present on the system are linked; a missing one leaves no file in bin.
            if (fs::exists(real)) fs::create_symlink(real, bin_dir() / name);
        }
    }
}

AppSession::~AppSession() {
    try {
        stop();
    } catch (...) {
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!std::getenv("PARLOVA_KEEP_E2E")) fs::remove_all(root_, ec);
}

fs::path AppSession::program() const { return options_.in_place ? options_.binary : bin_dir() / "parlova"; }

fs::path AppSession::data_dir() const { return home() / ".local/share" / std::string(kIdentifier); }
fs::path AppSession::log_dir() const {
    return home() / ".local/state" / std::string(kIdentifier) / "logs";
}

void AppSession::put_sidecar(std::string_view name, std::string_view script) {
    fs::path p = bin_dir() / std::string(name);
    std::error_code ec;
    fs::remove(p, ec);
    // Removing first replaces a link to the system's program instead of writing the script through
    // it.
    std::ofstream(p) << script;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

void AppSession::start() {
    if (driver_) return;
    // A map lets the later assignments override inherited values; entries without '=' are dropped.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["HOME"] = home().string();
    env["XDG_CONFIG_HOME"] = (home() / ".config").string();
    env["XDG_DATA_HOME"] = (home() / ".local/share").string();
    env["XDG_STATE_HOME"] = (home() / ".local/state").string();
    env["XDG_CACHE_HOME"] = (home() / ".cache").string();
    env["NO_AT_BRIDGE"] = "1";
    // The program's own HTTPS requests (update check, pack download) go to a closed port on loopback
    // unless a test says otherwise, so no test run ever reaches past this machine; loopback servers
    // started by the tests are reached directly.
    env["https_proxy"] = "http://127.0.0.1:9";
    // Port 9 on loopback is expected to be closed, so proxied requests fail at once.
    env["HTTPS_PROXY"] = "http://127.0.0.1:9";
    env["no_proxy"] = "127.0.0.1,localhost,::1";
    env["NO_PROXY"] = "127.0.0.1,localhost,::1";
    std::string path = env.count("PATH") ? env["PATH"] : "/usr/bin:/bin";
    // Walking in reverse keeps the given order: prefixes {a, b} give "a:b:<PATH>".
    for (auto it = options_.path_prefix.rbegin(); it != options_.path_prefix.rend(); ++it)
        path = it->string() + ":" + path;
    env["PATH"] = path;
    // Applied last, so a test's own variables override everything above, including HOME and the
    // proxies.
    for (const auto& [k, v] : options_.env) env[k] = v;
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);

    // One more try with a fresh driver: on a loaded machine the driver's first connection to the
    // program can stall.
    for (int attempt = 1;; ++attempt) {
        driver_ = std::make_unique<WebDriver>(entries, root_ / "output.log");
        try {
            driver_->new_session(program());
            // The program is the driver's child, so it is looked up once the session has launched
            // it.
            app_pid_ = child_of(driver_->pid());
            wait_for_page();
            return;
        } catch (const WebDriverError&) {
            // A failed attempt kills whatever child the driver left, then retries once with a
            // fresh driver; a second failure is rethrown.
            int stale = child_of(driver_->pid());
            if (stale > 0) ::kill(stale, SIGKILL);
            driver_.reset();
            app_pid_ = -1;
            if (attempt == 2) throw;
        }
    }
}

void AppSession::wait_for_page() {
    const bool loaded = wait_until(
        [&] {
            try {
                auto ready = driver_->execute(
                    "return location.href.startsWith('app://localhost/') && document.readyState === 'complete' "
                    "&& typeof window.__PARLOVA__ === 'object';");
                // Any result that is not the boolean true counts as not ready yet.
                return ready.is_boolean() && ready.get<bool>();
            } catch (const WebDriverError&) {
                return false;
            }
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    if (!loaded) throw WebDriverError("the page did not load with its bridge");
}

void AppSession::stop() {
    if (!driver_) return;
    try {
        // Errors from ending the session are ignored, so the wait and the cleanup still run.
        driver_->delete_session();
    } catch (const WebDriverError&) {
    }
    // The program ends by itself once the session has closed its window; on a loaded machine that
    // may take a while, and only a program that hangs is killed (a killed program may lose what its
    // web view had not yet stored).
    if (!wait_until([&] { return !alive(app_pid_); }, std::chrono::seconds(30))) ::kill(app_pid_, SIGKILL);
    driver_.reset();
    app_pid_ = -1;
}

void AppSession::restart() {
    stop();
    start();
}

WebDriver& AppSession::driver() {
    if (!driver_) throw WebDriverError("the app is not running");
    return *driver_;
}

InvokeResult AppSession::invoke(std::string_view name, std::string_view args_json) {
    Json args = Json::parse(args_json);
    // The promise's outcome is wrapped in an object, so a rejection comes back as data rather than
    // a script error; undefined becomes null because JSON cannot carry it.
    Json r = driver().execute_async(
        R"(const [name, args, done] = arguments;
           window.__PARLOVA__.invoke(name, args).then(
             (v) => done({ ok: true, value: v === undefined ? null : v }),
             (e) => done({ ok: false, error: String(e) }));)",
        Json::array({name, args}));
    InvokeResult out;
    out.ok = r.value("ok", false);
    if (out.ok) {
        // A missing value is returned as a null Json.
        out.value = r.contains("value") ? r["value"] : Json();
    } else {
        out.error = r.value("error", std::string());
    }
    return out;
}

Json AppSession::eval_js(std::string_view script, const Json& args) { return driver().execute(script, args); }

bool AppSession::eventually(std::string_view expression, std::chrono::milliseconds timeout) {
    // The !! turns any truthy value into true, so the check below can require a boolean.
    const std::string script = "return !!(" + std::string(expression) + ");";
    return wait_until(
        [&] {
            try {
                auto v = eval_js(script);
                return v.is_boolean() && v.get<bool>();
            } catch (const WebDriverError&) {
                return false;
            }
        },
        timeout, std::chrono::milliseconds(50));
}

Json AppSession::eval_async(std::string_view script, const Json& args) {
    return driver().execute_async(script, args);
}

void AppSession::capture(std::string_view event) {
    // The store lives on window, so a second capture on the same page returns at once without
    // adding a listener, and a reload forgets everything collected.
    eval_js(R"(const [event] = arguments;
               const all = (window.__parlovaCaptured = window.__parlovaCaptured || {});
               if (all[event]) return true;
               all[event] = [];
               return window.__PARLOVA__.listen(event, (p) => all[event].push(p)).then(() => true);)",
            Json::array({event}));
}

Json AppSession::events(std::string_view event) {
    return eval_js(R"(const [event] = arguments;
                      const all = window.__parlovaCaptured || {};
                      return all[event] || [];)",
                   Json::array({event}));
}

Json AppSession::wait_for_events(std::string_view event, std::size_t count,
                                 std::chrono::milliseconds timeout) {
    Json got;
    // wait_until's result is ignored; got holds the last poll, which may hold fewer than count
    // payloads.
    wait_until([&] { return (got = events(event)).size() >= count; }, timeout, std::chrono::milliseconds(50));
    return got;
}

void AppSession::screenshot(const fs::path& png) {
    auto bytes = driver().screenshot_png();
    std::ofstream(png, std::ios::binary) << bytes;
}

std::string AppSession::output() const {
    // The same output.log that each WebDriver was given in start.
    std::ifstream in(root_ / "output.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace parlova::testing
