#pragma once
// The desktop web-application host: one window with a web view showing the stored UI, the script
// bridge that carries command calls and events, and the asset server that lets the page play
// library files. This header is the whole interface; the backend of each system lives in its own
// library (`parlova_window`), so domain code and its tests never see the toolkit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets.h"
#include "host/command.h"
#include "host/runtime.h"

namespace parlova::host {

// The host's own plug-ins. Their commands exist for the host's access-control table only: the
// program drives them from native code, and pages are refused every one of them.
enum class Plugin { ChildProcess, Opener, Updater };

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string text;
};

struct PackageInfo {
    std::string name;
    Version version;
};

// Which host commands a window's pages may call. Event built-ins named in `open` are allowed to
// the pages of `window`; the commands of the plug-ins registered with the builder are refused with
// an error; every other name goes to the program's command handler, then to the not-found error.
struct AccessControl {
    std::string window;
    std::vector<std::string> open;
};

// Everything the host is built from; produced once by the program's context builder. The window's
// settings are constants of the build (app_config.h), read by the host directly.
struct Context {
    assets::Table assets;                 // the stored UI
    std::optional<std::string> icon_png;  // the default window icon, PNG-coded; none: no icon
    PackageInfo package;
    AccessControl acl;
    // The folder whose files the asset server hands to the page, asked on every request on the
    // server's thread (the library may appear while the app runs); an empty path serves nothing.
    std::function<std::filesystem::path()> asset_scope;
};

// The commands of a host plug-in, which pages are refused.
std::vector<std::string> plugin_command_names(Plugin plugin);

// The event built-ins open to the main window's pages.
std::vector<std::string> event_command_names();

using SetupHook = std::function<std::expected<void, std::string>()>;
using CommandHandler = std::function<bool(Call)>;

class App;
class Backend;

// Collects the registrations made at start-up, then builds the host from the context.
class Builder {
public:
    // The host's defaults.
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;

    Builder& plugin(Plugin plugin);

    // Registers the one instance of T with the host (a second registration of T stops the program).
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        host::manage<T>(std::move(value));
        return *this;
    }

    // Called once on the main thread after the window exists and the assets are ready, before
    // any command call; an error ends the program.
    Builder& setup(SetupHook hook);

    // Receives every command call that is neither an event built-in nor a plug-in command. It
    // answers true when it took the call; false leaves the call to the not-found error.
    Builder& invoke_handler(CommandHandler handler);

    // Builds the host over this system's window backend (make_backend() in host/backend.h); its
    // errors are the backend's and "the stored UI has no /index.html".
    std::expected<App, std::string> build(Context context);
    // The same over a given backend (tests give a stand-in for the toolkit).
    std::expected<App, std::string> build(Context context, std::unique_ptr<Backend> backend);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The built host. run() opens the window, calls the setup hook, loads the app's first page, runs
// the event loop on the calling thread and, once the window has closed, runs the exit hooks and
// returns the loop's exit code (0). When the window cannot be opened or the setup hook fails, it
// writes "error while running Parlova: {why}" to standard error and returns 101.
class App {
public:
    struct Impl;
    explicit App(std::unique_ptr<Impl> impl);
    ~App();
    App(App&&) noexcept;
    int run();

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace parlova::host
