// The Linux backend of the host: GTK 3 window, WebKitGTK 4.1 web view, the "app" scheme for the
// stored UI, the message plumbing of the script bridge, automation and the asset server. The
// bridge's rules live in host/bridge.cpp; this file only supplies its two primitives.
#include "host/app_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fmt/format.h>
#include <thread>

#include "app_config.h"
#include "bridge_script.h"
#include "host/bridge.h"
#include "host/asset_server.h"
#include "host/linux/window/glib_log.h"
#include "host/log.h"
#include "host/paths.h"

namespace fs = std::filesystem;

namespace parlova::host {

namespace {

// Evaluates a script in the view; where `failed` is given, it runs with the reason when the script
// could not run or threw.
void evaluate_in_view(WebKitWebView* view, const std::string& script, std::function<void(std::string)> failed) {
    // Without a failure callback the script runs fire-and-forget; its result and any error are
    // dropped.
    if (!failed) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return;
    }
    using Failed = std::function<void(std::string)>;
    // The callback adopts the heap copy of `failed` into a unique_ptr, so it is freed exactly once
    // whatever the outcome; on success the callback returns before calling it.
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Failed> failed(static_cast<Failed*>(data));
            GError* error = nullptr;
            // Only the error matters, so a returned value is released at once.
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(value);
            if (!error) return;
            std::string why = error->message ? error->message : "the script failed";
            g_error_free(error);
            (*failed)(std::move(why));
        },
        new Failed(std::move(failed)));
}


constexpr std::string_view kTarget = "parlova_host";
constexpr const char* kScheme = "app";
constexpr std::string_view kOrigin = kAppOrigin;
// The channel name both registers the handler and forms the signal detail, so page messages posted
// under any other name are not received here.
constexpr const char* kChannel = "parlova";

// Set by App::run. Until then it holds a default id, which matches no thread, so on_main always
// queues.
std::thread::id g_main_thread;

// Queues fn on the main context; it runs on the main thread after what was queued before it.
void post_to_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    // An idle source would otherwise run only when nothing else is pending; at default priority it
    // runs alongside ordinary events.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Runs once; the destroy notify then deletes the boxed function, and it would also
            // free it if the source were destroyed without ever running.
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // Attaches to the default main context from any thread and wakes its loop; the context keeps
    // its own reference, so ours is dropped next.
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

// Runs fn on the main thread: now when already there, else queued on the main context.
void on_main(std::function<void()> fn) {
    if (std::this_thread::get_id() == g_main_thread) {
        fn();
        return;
    }
    post_to_main(std::move(fn));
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
    // Both are referenced, so the reply and its context stay alive while the answer waits on other
    // threads.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        // The pointers are copied because this object is gone by the time a queued release runs.
        auto* r = reply;
        auto* c = context;
        on_main([r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }
    // The answer's JSON text (or a held answer's marker) goes to the page as a string, which the
    // bridge script parses.
    void answer(bool ok, const std::string& text) const {
        if (ok) {
            // The text goes in as a C string, so it ends at the first NUL.
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            // The page gets an error carrying the text instead of a value.
            webkit_script_message_reply_return_error_message(reply, text.c_str());
        }
    }
};

}  // namespace

// Collects the plug-ins, setup hook and handler until build moves them into the App.
struct Builder::Impl {
    std::vector<Plugin> plugins;
    SetupHook setup;
    CommandHandler handler;
};

struct App::Impl {
    Context context;
    std::vector<Plugin> plugins;
    SetupHook setup;
    CommandHandler handler;
    std::vector<std::string> refused;  // the commands of the registered plug-ins
    std::unique_ptr<Bridge> bridge;

    // Created in open(); the window's destroy handler later sets view and window back to null.
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    std::unique_ptr<AssetServer> server;
    bool automation = false;

    // The event loop: it ends with the code handed to quit().
    GMainLoop* loop = nullptr;
    // Set by quit() and returned by run() once the loop has ended.
    int exit_code = 0;

    std::expected<void, std::string> open();
    void quit(int code);
    void serve_scheme(WebKitURISchemeRequest* request);
    void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
};

// ---- Builder --------------------------------------------------------------------------------

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
    // Plug-ins are kept in the order they were added.
    impl_->plugins.push_back(plugin);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    // Only the last hook given is kept, and the same holds for invoke_handler.
    impl_->setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    impl_->handler = std::move(handler);
    return *this;
}

std::expected<App, std::string> Builder::build(Context context) {
    // The writer is installed before GTK is initialized.
    install_glib_log_writer();
    // gtk_init_check returns false instead of aborting when no display can be opened.
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("failed to initialize GTK: no display"));
    // Checked before anything else is built, since the first load asks the scheme for the origin's
    // root page.
    if (!assets::find(context.assets, "/index.html"))
        return std::unexpected(std::string("the stored UI has no /index.html"));
    auto app = std::make_unique<App::Impl>();
    app->context = std::move(context);
    // The builder's members are moved out, so a second build of the same builder would have no
    // plug-ins, hook or handler.
    app->plugins = std::move(impl_->plugins);
    app->setup = std::move(impl_->setup);
    app->handler = std::move(impl_->handler);
    // Every command name of every plug-in goes into refused, which the bridge receives in open().
    for (auto p : app->plugins)
        for (auto& name : plugin_command_names(p)) app->refused.push_back(std::move(name));
    return App(std::move(app));
}

// ---- App ------------------------------------------------------------------------------------

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;
App::App(App&&) noexcept = default;

int App::run() {
    // Recorded first, so that on_main calls made during open() and setup run inline.
    g_main_thread = std::this_thread::get_id();
    auto* self = impl_.get();
    if (auto opened = self->open(); !opened) {
        std::fprintf(stderr, "error while running %s: %s\n", std::string(config::product_name).c_str(),
                     opened.error().c_str());
        return 101;
    }
    // Set only after open() succeeds, because the bridge exists only then; it is cleared again
    // once the loop ends.
    set_event_sink([self](const std::string& event, const std::string& payload) {
        self->bridge->emit(event, payload);
    });
    // The setup hook runs after the window is shown but before the page starts loading; a failing
    // hook ends run with 101 before the loop ever starts.
    if (self->setup) {
        if (auto done = self->setup(); !done) {
            std::fprintf(stderr, "error while running %s: %s\n",
                         std::string(config::product_name).c_str(), done.error().c_str());
            return 101;
        }
    }
    // The root of the origin, which serve_scheme answers.
    webkit_web_view_load_uri(self->view, fmt::format("{}/", kOrigin).c_str());
    self->loop = g_main_loop_new(nullptr, FALSE);
    // Blocks until quit(), which the window's destroy handler calls with 0.
    g_main_loop_run(self->loop);
    g_main_loop_unref(self->loop);
    self->loop = nullptr;
    set_event_sink(nullptr);
    run_before_exit_hooks();
    return self->exit_code;
}

void App::Impl::quit(int code) {
    // If the loop does not exist yet, only the code is stored.
    exit_code = code;
    if (loop) g_main_loop_quit(loop);
}

std::expected<void, std::string> App::Impl::open() {
    // Web storage and caches live in the app's own folders, so they survive restarts.
    WebKitWebsiteDataManager* data = nullptr;
    if (auto dir = app_data_dir()) {
        const char* cache_home = std::getenv("XDG_CACHE_HOME");
        // The cache goes under XDG_CACHE_HOME only when that is absolute, else under $HOME/.cache
        // (or /tmp/.cache without HOME), then <identifier>/webview.
        fs::path cache = cache_home && *cache_home == '/'
                             ? fs::path(cache_home)
                             : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".cache";
        cache = cache / std::string(config::identifier) / "webview";
        data = webkit_website_data_manager_new("base-data-directory", (*dir / "webview").c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr);
    } else {
        log::warn(kTarget, fmt::format("no application data folder ({}); web storage uses the default",
                                       dir.error()));
        // Without an app data folder the data manager uses WebKit's defaults.
        data = webkit_website_data_manager_new(nullptr);
    }
    web_context = webkit_web_context_new_with_website_data_manager(data);
    // The web context holds its own reference to the data manager.
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(
        web_context, kScheme,
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<App::Impl*>(self)->serve_scheme(request);
        },
        this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context);
    // Pages on the app scheme count as a secure origin, and CORS requests to the scheme are
    // allowed.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    // WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER set; only then is the
    // window's view handed to an automation session.
    automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        // Each automation session gets the package's name and version and is handed this window's
        // existing view instead of a new one.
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

    // The server starts before the bridge script is built, because the script needs its port and
    // token.
    auto started = AssetServer::start(context.asset_scope);
    if (!started) return std::unexpected(fmt::format("cannot start the asset server: {}", started.error()));
    server = std::move(*started);

    // The bridge queues work onto the main thread through post_to_main; once the window is
    // destroyed the view is null and evaluate drops the script silently.
    bridge = std::make_unique<Bridge>(context.acl, refused, handler,
                                      WindowPrimitives{
                                          .post_to_window = post_to_main,
                                          .evaluate =
                                              [this](const std::string& script, std::function<void(std::string)> failed) {
                                                  if (!view) return;
                                                  evaluate_in_view(view, script, std::move(failed));
                                              },
                                      });

    content = webkit_user_content_manager_new();
    // Returning TRUE marks the message as handled; the reply is answered later through
    // PendingReply.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                         static_cast<App::Impl*>(self)->on_message(message, reply);
                         return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
    std::string script = replace_all(std::string(kBridgeScript), "@ASSET_BASE@",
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
    // Developer extras are on only in builds without NDEBUG.
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    // Media may start with sound and without a user gesture (the watch page starts the video itself).
    auto* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // The view holds its own references, so the local settings and policies are released right
    // after.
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
                         // New-window requests are always ignored.
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                             webkit_policy_decision_ignore(decision);
                             return TRUE;
                         }
                         // Decision types other than navigation, such as responses, get the
                         // default handling.
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                         auto* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         std::string_view uri = webkit_uri_request_get_uri(
                             webkit_navigation_action_get_request(action));
                         // Allowed: the origin itself, anything under <origin>/, and about:blank.
                         // Any other scheme or host is logged and refused.
                         if (uri.starts_with(std::string(kOrigin) + "/") || uri == kOrigin ||
                             uri == "about:blank")
                             return FALSE;
                         log::warn(kTarget, fmt::format("refused a navigation to {}", uri));
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                     }),
                     nullptr);
    // Returning null refuses any new view the page asks for.
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
    // A new page starts without listeners.
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         // On commit the new document has replaced the old one, so the bridge
                         // drops what the old page had registered.
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<App::Impl*>(self)->bridge->page_changed();
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                         log::error(kTarget, fmt::format("the web process ended ({}); reloading",
                                                         static_cast<int>(reason)));
                         // After the web process ends, the reason is logged as its integer value
                         // and the same page is reloaded.
                         webkit_web_view_reload(v);
                     }),
                     nullptr);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(config::window_title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config::window_width, config::window_height);
    GdkGeometry hints{};
    hints.min_width = config::window_min_width;
    hints.min_height = config::window_min_height;
    // The minimum size is enforced as a geometry hint; the default size is only the starting size.
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_role(GTK_WINDOW(window), std::string(config::window_label).c_str());
    g_set_prgname(std::string(config::binary_name).c_str());
    g_set_application_name(std::string(config::product_name).c_str());
    // The icon is decoded from PNG bytes. If that fails, the error is logged, the loader is closed
    // with its error ignored, and the window keeps its default icon.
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
    // A page closing itself destroys the window, which reaches the destroy handler below and so
    // quits with 0.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         auto* app = static_cast<App::Impl*>(self);
                         if (app->window) gtk_widget_destroy(app->window);
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* app = static_cast<App::Impl*>(self);
                         app->window = nullptr;
                         // Clearing view stops evaluate and on_message from touching a destroyed
                         // widget.
                         app->view = nullptr;
                         app->quit(0);
                     }),
                     this);
    gtk_widget_show_all(window);
    return {};
}

namespace {

// Hands the response its body from `owned_text`, which it frees once the body is read, with no copy.
void finish_with_text(WebKitURISchemeRequest* request, std::string owned_text, const char* type) {
    // The string is moved to the heap and freed by the GBytes free function once the last
    // reference to the bytes is dropped.
    auto* owned = new std::string(std::move(owned_text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); },
                                               owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream length is given up front from the byte count.
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    // The headers replace the response's own, so the media type is repeated in them.
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps what it needs, so the local references to the response, stream and bytes
    // are dropped.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& why) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
}

}  // namespace

void App::Impl::serve_scheme(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A null path is treated as "/". An unresolved path and a failed decompression both end as a
    // not-found error, the latter with its own message.
    const assets::Entry* entry = assets::resolve(context.assets, path ? path : "/");
    auto body = entry ? assets::decompress(*entry)
                      : std::expected<std::string, std::string>(std::unexpected(std::string("no page")));
    if (!body) return finish_not_found(request, body.error());
    // The media type comes from the resolved entry's path, not from the requested one.
    const std::string type(assets::media_type(entry->path));
    finish_with_text(request, std::move(*body), type.c_str());
}

void App::Impl::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    // The reply is shared with the answer callback; whichever copy is dropped last releases it on
    // the main thread.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    // The bridge script posts its message as one JSON text; anything else is not its message.
    std::string text;
    // A message that is not a string still reaches the bridge, as empty text.
    if (jsc_value_is_string(message)) {
        char* raw = jsc_value_to_string(message);
        if (raw) text = raw;
        g_free(raw);
    }
    // The page's current address goes along with the message, empty once the view is gone.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    bridge->receive(text, uri ? uri : "", [pending](bool ok, std::string answer) {
        pending->answer(ok, answer);
    });
}

}  // namespace parlova::host
