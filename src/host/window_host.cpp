// The portable host: the builder, the run of the window's loop and everything the window's backend
// asks of it (the stored UI, the navigation rules, the bridge). Only the backend (host/backend.h)
// touches a toolkit.
#include <cstdio>
#include <fmt/format.h>

#include "app_config.h"
#include "bridge_script.h"
#include "host/app_host.h"
#include "host/app_pages.h"
#include "host/asset_server.h"
#include "host/backend.h"
#include "host/bridge.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/runtime.h"
#include "host/try.h"

namespace fs = std::filesystem;

namespace parlova::host {

namespace {

constexpr std::string_view kTarget = "parlova_host";

// How start-up failures reach whoever started the program (it has no window yet, or none left).
int stop_with(const std::string& why) {
    // The message goes to stderr because there may be no window to show it in, and the flush makes
    // it appear even if the process ends at once. run() returns 101 as the program's exit code for
    // every start-up failure.
    std::fprintf(stderr, "error while running %s: %s\n", std::string(config::product_name).c_str(), why.c_str());
    std::fflush(stderr);
    return 101;
}

// Where web storage lives: the app's data folder, so it survives restarts.
std::optional<fs::path> storage_dir() {
    auto dir = app_data_dir();
    // On success the storage is a "webview" folder inside the app data folder; on failure the
    // caller gets std::nullopt, and window_setup passes that on unchanged.
    if (dir) return *dir / "webview";
    log::warn(kTarget, fmt::format("no application data folder ({}); web storage uses the default", dir.error()));
    return std::nullopt;
}

}  // namespace

// Holds what the chained Builder calls collect; build() moves the setup hook and handler out of it
// into the App.
struct Builder::Impl {
    std::vector<Plugin> plugins;
    SetupHook setup;
    CommandHandler handler;
};

// The App's state, and also the BackendHost whose overrides below the backend calls while the
// window runs.
struct App::Impl final : BackendHost {
    Context context;
    SetupHook setup;
    CommandHandler handler;
    // Handed to the Bridge in open(), together with the ACL and the handler.
    std::vector<std::string> refused;  // the commands of the registered plug-ins

    // Declared before the bridge, so it goes after it: the bridge's worker may still post answers
    // while it stops.
    std::unique_ptr<Backend> backend;
    // Copied from the backend at build time. It is used to serve stored pages, to judge
    // navigations, to tell the bridge its origin and to load the first page at origin + "/".
    std::string origin;
    std::unique_ptr<AssetServer> server;
    // Made in open() before backend->open receives *this, so receive() and page_committed() find
    // it already set.
    std::unique_ptr<Bridge> bridge;

    std::expected<void, std::string> open();
    WindowSetup window_setup(std::string bridge_script) const;

    std::expected<StoredPage, std::string> serve(std::string_view address) override {
        return serve_stored(context.assets, origin, address);
    }
    bool allow_navigation(std::string_view address) override {
        if (navigation_allowed(origin, address)) return true;
        log::warn(kTarget, fmt::format("refused a navigation to {}", address));
        return false;
    }
    // Every request for a new window is refused and logged, whatever the address.
    bool allow_new_window(std::string_view address) override {
        log::warn(kTarget, fmt::format("refused a new window for {}", address));
        return false;
    }
    void receive(std::string_view message, std::string_view page, bool main_frame, Answer answer) override {
        if (main_frame) return bridge->receive(message, page, std::move(answer));
        // Named so, the page is not on the app origin, and the bridge refuses the call on it.
        bridge->receive(message, fmt::format("a sub-frame of {}", page), std::move(answer));
    }
    void page_committed() override { bridge->page_changed(); }
    // Ends the backend's loop with code 0, which run() then returns.
    void window_closed() override { backend->quit(0); }
};

// ---- Builder --------------------------------------------------------------------------------

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

// Only the plug-ins' command names are used, and they are gathered in build().
Builder& Builder::plugin(Plugin plugin) {
    impl_->plugins.push_back(plugin);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    impl_->setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    impl_->handler = std::move(handler);
    return *this;
}

std::expected<App, std::string> Builder::build(Context context) {
    // TRY returns make_backend's error at once, so no App is built without a backend.
    return build(std::move(context), TRY(make_backend()));
}

std::expected<App, std::string> Builder::build(Context context, std::unique_ptr<Backend> backend) {
    // Checked before anything is moved, so on failure the Builder still holds its hook and
    // handler.
    if (!assets::find(context.assets, "/index.html"))
        return std::unexpected(std::string("the stored UI has no /index.html"));
    auto app = std::make_unique<App::Impl>();
    app->context = std::move(context);
    app->setup = std::move(impl_->setup);
    app->handler = std::move(impl_->handler);
    for (auto p : impl_->plugins)
        for (auto& name : plugin_command_names(p)) app->refused.push_back(std::move(name));
    // Read while backend still owns the object; the next line moves it into the App.
    app->origin = std::string(backend->app_origin());
    app->backend = std::move(backend);
    return App(std::move(app));
}

// ---- App ------------------------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;
App::App(App&&) noexcept = default;

int App::run() {
    auto* self = impl_.get();
    if (auto opened = self->open(); !opened) return stop_with(opened.error());
    // Set only after open() succeeds, because the lambda calls self->bridge, which open() creates.
    set_event_sink([self](const std::string& event, const std::string& payload) { self->bridge->emit(event, payload); });
    if (self->setup) {
        if (auto done = self->setup(); !done) return stop_with(done.error());
    }
    // The page loads only after the setup hook succeeds; a failed hook stops before any page
    // loads.
    self->backend->load(self->origin + "/");
    // Blocks until the loop ends, for example when window_closed calls quit(0).
    const int code = self->backend->run();
    // Cleared once the loop has ended, so later events no longer go to the bridge; the exit hooks
    // run after that.
    set_event_sink(nullptr);
    run_before_exit_hooks();
    return code;
}

std::expected<void, std::string> App::Impl::open() {
    // Started first, because its port and token go into the bridge script built below.
    auto started = AssetServer::start(context.asset_scope);
    if (!started) return std::unexpected(fmt::format("cannot start the asset server: {}", started.error()));
    server = std::move(*started);

    // The lambdas keep this raw pointer; the member order declared above has the backend destroyed
    // after the bridge.
    Backend* view = backend.get();
    bridge = std::make_unique<Bridge>(
        context.acl, refused, handler,
        WindowPrimitives{
            .post_to_window = [view](std::function<void()> fn) { view->post(std::move(fn)); },
            .evaluate = [view](const std::string& script,
                               std::function<void(std::string)> failed) { view->evaluate(script, std::move(failed)); },
        },
        origin);

    auto script = fill_bridge_script(kBridgeScript, backend->channel_script(),
                                     fmt::format("http://127.0.0.1:{}/{}", server->port(), server->token()));
    // From this call on, the backend may call the overrides above with *this as its host.
    return backend->open(window_setup(std::move(script)), *this);
}

WindowSetup App::Impl::window_setup(std::string bridge_script) const {
    WindowSetup w;
    w.label = std::string(config::window_label);
    w.title = std::string(config::window_title);
    w.width = config::window_width;
    w.height = config::window_height;
    w.min_width = config::window_min_width;
    w.min_height = config::window_min_height;
    w.icon_png = context.icon_png;
    w.package = context.package;
    w.product_name = std::string(config::product_name);
    w.binary_name = std::string(config::binary_name);
    w.identifier = std::string(config::identifier);
    // May be std::nullopt, in which case the backend keeps its default storage.
    w.storage_dir = storage_dir();
#ifndef NDEBUG
    // Developer tools are on only in builds without NDEBUG.
    w.developer_tools = true;
#endif
    w.bridge_script = std::move(bridge_script);
    return w;
}

}  // namespace parlova::host
