// The Linux backend of the host: GTK 3 window, WebKitGTK 4.1 web view, the "app" scheme for the
// stored UI, the script bridge and the asset server.
#include "host/app_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app_config.h"
#include "bridge_script.h"
#include "host/linux/window/asset_server.h"
#include "host/linux/window/glib_log.h"
#include "host/log.h"
#include "host/paths.h"

namespace fs = std::filesystem;

namespace parlova::host {

namespace {

constexpr std::string_view kTarget = "parlova_host";
constexpr const char* kScheme = "app";
constexpr std::string_view kOrigin = "app://localhost";
constexpr const char* kChannel = "parlova";

std::thread::id g_main_thread;

// Runs fn on the main thread: now when already there, else queued on the main context.
void on_main(std::function<void()> fn) {
    if (std::this_thread::get_id() == g_main_thread) {
        fn();
        return;
    }
    auto* boxed = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    return true;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// The late-answer handle of one script message; released on the main thread whatever thread drops it.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        auto* r = reply;
        auto* c = context;
        on_main([r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }
    void answer(bool ok, const std::string& text) const {
        if (ok) {
            JSCValue* value = jsc_value_new_from_json(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, text.c_str());
        }
    }
};

}  // namespace

struct Builder::Impl {
    std::vector<Plugin> plugins;
    SetupHook setup;
    CommandHandler handler;
    std::string key = random_token();
};

struct App::Impl {
    Context context;
    std::vector<Plugin> plugins;
    SetupHook setup;
    CommandHandler handler;
    std::string key;
    std::set<std::string> open_commands;
    std::set<std::string> plugin_commands;

    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    std::unique_ptr<AssetServer> server;
    bool automation = false;
    int exit_code = 0;

    // Event listeners of the main view's current page: event name -> listener numbers.
    std::map<std::string, std::set<std::uint64_t>> listeners;

    // Events emitted from any thread, delivered in order by one drain on the main thread.
    std::mutex events_mutex;
    std::deque<std::pair<std::string, std::string>> events;
    bool drain_queued = false;

    std::expected<void, std::string> open();
    void serve_scheme(WebKitURISchemeRequest* request);
    void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
    void route(Call call);
    void event_builtin(const Call& call);
    void deliver(const std::string& event, const std::string& payload_json);
    void queue_event(std::string event, std::string payload_json);
};

// ---- Builder --------------------------------------------------------------------------------

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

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
    install_glib_log_writer();
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("failed to initialize GTK: no display"));
    if (!assets::find(context.assets, "/index.html"))
        return std::unexpected(std::string("the stored UI has no /index.html"));
    auto app = std::make_unique<App::Impl>();
    app->context = std::move(context);
    app->plugins = std::move(impl_->plugins);
    app->setup = std::move(impl_->setup);
    app->handler = std::move(impl_->handler);
    app->key = std::move(impl_->key);
    for (const auto& name : app->context.acl.open) app->open_commands.insert(name);
    for (auto p : app->plugins)
        for (const auto& name : plugin_command_names(p)) app->plugin_commands.insert(name);
    return App(std::move(app));
}

// ---- App ------------------------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;
App::App(App&&) noexcept = default;

int App::run() {
    g_main_thread = std::this_thread::get_id();
    auto* self = impl_.get();
    if (auto opened = self->open(); !opened) {
        std::fprintf(stderr, "error while running %s: %s\n", std::string(config::product_name).c_str(),
                     opened.error().c_str());
        return 101;
    }
    set_event_sink([self](const std::string& event, const std::string& payload) {
        self->queue_event(event, payload);
    });
    if (self->setup) {
        if (auto done = self->setup(); !done) {
            std::fprintf(stderr, "error while running %s: %s\n",
                         std::string(config::product_name).c_str(), done.error().c_str());
            return 101;
        }
    }
    webkit_web_view_load_uri(self->view, fmt::format("{}/", kOrigin).c_str());
    gtk_main();
    set_event_sink(nullptr);
    run_before_exit_hooks();
    return self->exit_code;
}

std::expected<void, std::string> App::Impl::open() {
    // Web storage and caches live in the app's own folders, so they survive restarts.
    WebKitWebsiteDataManager* data = nullptr;
    if (auto dir = app_data_dir()) {
        const char* cache_home = std::getenv("XDG_CACHE_HOME");
        fs::path cache = cache_home && *cache_home == '/'
                             ? fs::path(cache_home)
                             : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".cache";
        cache = cache / std::string(config::identifier) / "webview";
        data = webkit_website_data_manager_new("base-data-directory", (*dir / "webview").c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr);
    } else {
        log::warn(kTarget, fmt::format("no application data folder ({}); web storage uses the default",
                                       dir.error()));
        data = webkit_website_data_manager_new(nullptr);
    }
    web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(
        web_context, kScheme,
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<App::Impl*>(self)->serve_scheme(request);
        },
        this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    // WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER set; only then is the
    // window's view handed to an automation session.
    automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer data) {
                             auto* self = static_cast<App::Impl*>(data);
                             auto* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, self->context.package.name.c_str());
                             webkit_application_info_set_version(
                                 info, static_cast<guint64>(self->context.package.version.major),
                                 static_cast<guint64>(self->context.package.version.minor),
                                 static_cast<guint64>(self->context.package.version.patch));
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                                                  return static_cast<App::Impl*>(data)->view;
                                              }),
                                              self);
                         }),
                         this);
    }

    std::string error;
    server = AssetServer::start([] {
        auto videos = videos_dir();
        return videos ? *videos / "Parlova" : fs::path();
    }, &error);
    if (!server) return std::unexpected(fmt::format("cannot start the asset server: {}", error));

    content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                         static_cast<App::Impl*>(self)->on_message(message, reply);
                         return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
    std::string script = replace_all(std::string(kBridgeScript), "@KEY@", key);
    script = replace_all(script, "@ASSET_BASE@",
                         fmt::format("http://127.0.0.1:{}/{}", server->port(), server->token()));
    const std::string allow = fmt::format("{}/*", kOrigin);
    const char* allow_list[] = {allow.c_str(), nullptr};
    auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    auto* settings = webkit_settings_new();
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    // The player's own controls offer no full screen: the page is the whole window already, and
    // this engine's controls ignore the element's controlslist.
    webkit_settings_set_enable_fullscreen(settings, FALSE);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    // Media may start with sound and without a user gesture (the watch page starts the video itself).
    auto* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content, "settings", settings,
                                        "website-policies", policies,
                                        "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
    g_object_unref(policies);
    g_object_unref(settings);

    // Only the app's own pages: other navigations and new windows are refused.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) -> gboolean {
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                         auto* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         std::string_view uri = webkit_uri_request_get_uri(
                             webkit_navigation_action_get_request(action));
                         if (uri.starts_with(std::string(kOrigin) + "/") || uri == kOrigin ||
                             uri == "about:blank")
                             return FALSE;
                         log::warn(kTarget, fmt::format("refused a navigation to {}", uri));
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
    // A new page starts without listeners.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<App::Impl*>(self)->listeners.clear();
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                         log::error(kTarget, fmt::format("the web process ended ({}); reloading",
                                                         static_cast<int>(reason)));
                         webkit_web_view_reload(v);
                     }),
                     nullptr);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(config::window_title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config::window_width, config::window_height);
    GdkGeometry hints{};
    hints.min_width = config::window_min_width;
    hints.min_height = config::window_min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_role(GTK_WINDOW(window), std::string(config::window_label).c_str());
    g_set_prgname(std::string(config::binary_name).c_str());
    g_set_application_name(std::string(config::product_name).c_str());
    if (context.icon_png) {
        GError* err = nullptr;
        auto* loader = gdk_pixbuf_loader_new();
        bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(context.icon_png->data()),
                                          context.icon_png->size(), &err) &&
                  gdk_pixbuf_loader_close(loader, &err);
        if (ok) {
            gtk_window_set_icon(GTK_WINDOW(window), gdk_pixbuf_loader_get_pixbuf(loader));
        } else {
            log::warn("glimt_lib", fmt::format("failed to load the default window icon from the "
                                               "application icon resource: {}",
                                               err ? err->message : "unknown error"));
            if (err) g_error_free(err);
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         auto* app = static_cast<App::Impl*>(self);
                         if (app->window) gtk_widget_destroy(app->window);
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* app = static_cast<App::Impl*>(self);
                         app->window = nullptr;
                         app->view = nullptr;
                         gtk_main_quit();
                     }),
                     this);
    gtk_widget_show_all(window);
    return {};
}

void App::Impl::serve_scheme(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const assets::Entry* entry = assets::resolve(context.assets, path ? path : "/");
    auto body = entry ? assets::decompress(*entry)
                      : std::expected<std::string, std::string>(std::unexpected(std::string("no page")));
    if (!body) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().c_str());
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    const std::string type(assets::media_type(entry->path));
    auto* owned = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); },
                                               owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // The headers replace the response's own, so the media type is repeated in them.
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void App::Impl::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    Reply answer([pending](bool ok, std::string text) {
        on_main([pending, ok, text = std::move(text)] { pending->answer(ok, text); });
    });

    char* raw = jsc_value_to_json(message, 0);
    Json msg = raw ? Json::parse(raw, nullptr, false) : Json();
    g_free(raw);
    if (!msg.is_object() || !msg.contains("key") || msg["key"] != key || !msg.contains("cmd") ||
        !msg["cmd"].is_string())
        return answer.err("the call did not come through the app's bridge");

    Call call;
    call.name = msg["cmd"].get<std::string>();
    call.reply = answer;
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    std::string_view page = uri ? uri : "";
    if (!(page.starts_with(std::string(kOrigin) + "/") || page == kOrigin))
        return answer.err(fmt::format("command {} is not allowed on {}", call.name, page));
    if (msg.contains("raw") && msg["raw"].is_array()) {
        RawBody body;
        for (const auto& b : msg["raw"]) body.bytes.push_back(static_cast<char>(b.get<int>()));
        call.body = std::move(body);
    } else {
        call.body = msg.contains("args") ? msg["args"] : Json::object();
    }
    route(std::move(call));
}

void App::Impl::route(Call call) {
    if (open_commands.contains(call.name)) return event_builtin(call);
    if (plugin_commands.contains(call.name) || call.name.starts_with("event.")) {
        auto reply = call.reply;
        return reply.err(fmt::format("command {} is not allowed for the window {}", call.name,
                                     context.acl.window));
    }
    auto reply = call.reply;
    auto name = call.name;
    if (!handler || !handler(std::move(call))) reply.err(fmt::format("command {} not found", name));
}

void App::Impl::event_builtin(const Call& call) {
    auto event = arg_text(call, "event");
    if (!event) return call.reply.err(event.error());
    if (!valid_event_name(*event))
        return call.reply.err(fmt::format("invalid event name `{}`: only alphanumeric characters, "
                                          "`-`, `/`, `:` and `_` are allowed",
                                          *event));
    const Json& body = std::get<Json>(call.body);
    auto payload = [&] {
        auto it = body.find("payload");
        return it == body.end() ? std::string("null") : it->dump();
    };
    if (call.name == "event.listen") {
        auto id = arg_count(call, "handler");
        if (!id) return call.reply.err(id.error());
        listeners[*event].insert(*id);
        return call.reply.ok(*id);
    }
    if (call.name == "event.unlisten") {
        auto id = arg_count(call, "eventId");
        if (!id) return call.reply.err(id.error());
        if (auto it = listeners.find(*event); it != listeners.end()) it->second.erase(*id);
        return call.reply.ok(nullptr);
    }
    if (call.name == "event.emit") {
        deliver(*event, payload());
        return call.reply.ok(nullptr);
    }
    // event.emit_to: only the window "main" exists.
    auto target = arg_value(call, "target");
    if (!target) return call.reply.err(target.error());
    std::string label = target->is_string() ? target->get<std::string>()
                        : target->is_object() && target->contains("label") && (*target)["label"].is_string()
                            ? (*target)["label"].get<std::string>()
                            : std::string();
    if (label == context.acl.window) deliver(*event, payload());
    call.reply.ok(nullptr);
}

void App::Impl::deliver(const std::string& event, const std::string& payload_json) {
    if (!view) return;
    auto it = listeners.find(event);
    if (it == listeners.end() || it->second.empty()) return;
    std::string ids;
    for (auto id : it->second) ids += (ids.empty() ? "" : ",") + std::to_string(id);
    auto script = fmt::format("window.__PARLOVA_DELIVER__ && window.__PARLOVA_DELIVER__([{}], {});",
                              ids, payload_json);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void App::Impl::queue_event(std::string event, std::string payload_json) {
    std::lock_guard lock(events_mutex);
    events.emplace_back(std::move(event), std::move(payload_json));
    if (drain_queued) return;
    drain_queued = true;
    // Always through the main loop, even from the main thread, so order never depends on the caller.
    auto* self = this;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<App::Impl*>(data);
            std::deque<std::pair<std::string, std::string>> batch;
            {
                std::lock_guard lock(self->events_mutex);
                batch.swap(self->events);
                self->drain_queued = false;
            }
            for (auto& [event, payload] : batch) self->deliver(event, payload);
            return G_SOURCE_REMOVE;
        },
        self, nullptr);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

}  // namespace parlova::host
