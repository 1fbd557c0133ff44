// The Linux backend of the host: a GTK 3 window with a WebKitGTK 4.1 web view. It only makes
// toolkit calls: the "app" scheme hands over what the host serves, the bridge's channel is WebKit's
// reply-taking message handler, and the view's decisions go to the host's rules.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fmt/format.h>
#include <thread>

#include "host/backend.h"
#include "host/linux/window/glib_log.h"
#include "host/log.h"

namespace fs = std::filesystem;

namespace parlova::host {

namespace {

constexpr std::string_view kTarget = "parlova_host";
constexpr const char* kScheme = "app";
constexpr const char* kChannel = "parlova";

std::thread::id g_main_thread;

// Queues fn on the main context; it runs on the main thread after what was queued before it.
void post_to_main(std::function<void()> fn) {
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

// Runs fn on the main thread: now when already there, else queued on the main context.
void on_main(std::function<void()> fn) {
    if (std::this_thread::get_id() == g_main_thread) {
        fn();
        return;
    }
    post_to_main(std::move(fn));
}

// Evaluates a script in the view; where `failed` is given, it runs with the reason when the script
// could not run or threw.
void evaluate_in_view(WebKitWebView* view, const std::string& script, std::function<void(std::string)> failed) {
    if (!failed) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return;
    }
    using Failed = std::function<void(std::string)>;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Failed> failed(static_cast<Failed*>(data));
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(value);
            if (!error) return;
            std::string why = error->message ? error->message : "the script failed";
            g_error_free(error);
            (*failed)(std::move(why));
        },
        new Failed(std::move(failed)));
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
    // The answer's JSON text (or a held answer's marker) goes to the page as a string, which the
    // bridge script parses.
    void answer(bool ok, const std::string& text) const {
        if (ok) {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, text.c_str());
        }
    }
};

// Hands the response its body from `page`, which it frees once the body is read, with no copy.
void finish_with_page(WebKitURISchemeRequest* request, StoredPage page) {
    auto* owned = new StoredPage(std::move(page));
    GBytes* bytes = g_bytes_new_with_free_func(owned->body.data(), owned->body.size(),
                                               [](gpointer p) { delete static_cast<StoredPage*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(owned->status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, owned->media_type.c_str());
    // The headers replace the response's own; the host's list repeats the media type.
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : owned->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& why) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
}

// The user's cache folder for the web view: XDG_CACHE_HOME when it is absolute, else ~/.cache.
fs::path cache_dir(const std::string& identifier) {
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    fs::path cache = cache_home && *cache_home == '/'
                         ? fs::path(cache_home)
                         : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".cache";
    return cache / identifier / "webview";
}

class GtkBackend final : public Backend {
public:
    ~GtkBackend() override {
        if (loop) g_main_loop_unref(loop);
    }

    std::string channel_script() const override {
        return fmt::format(
            "(function () {{ const handlers = window.webkit && window.webkit.messageHandlers; "
            "const channel = handlers && handlers.{0}; "
            "return channel ? channel.postMessage.bind(channel) : null; }})()",
            kChannel);
    }

    std::expected<void, std::string> open(const WindowSetup& setup, BackendHost& host_side) override {
        host = &host_side;
        open_storage(setup);
        register_scheme();
        allow_automation(setup);
        make_view(setup);
        connect_policies();
        make_window(setup);
        return {};
    }

    void load(const std::string& address) override {
        if (view) webkit_web_view_load_uri(view, address.c_str());
    }

    int run() override {
        if (!quitting) {
            loop = g_main_loop_new(nullptr, FALSE);
            g_main_loop_run(loop);
            g_main_loop_unref(loop);
            loop = nullptr;
        }
        return exit_code;
    }

    void quit(int code) override {
        exit_code = code;
        quitting = true;
        if (loop) g_main_loop_quit(loop);
    }

    void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }

    void evaluate(const std::string& script, std::function<void(std::string)> failed) override {
        if (!view) return;
        evaluate_in_view(view, script, std::move(failed));
    }

private:
    void open_storage(const WindowSetup& setup);
    void register_scheme();
    void allow_automation(const WindowSetup& setup);
    void make_view(const WindowSetup& setup);
    void connect_policies();
    void make_window(const WindowSetup& setup);

    void serve_scheme(WebKitURISchemeRequest* request);
    void on_message(JSCValue* message, WebKitScriptMessageReply* reply);

    BackendHost* host = nullptr;
    bool automation = false;
    PackageInfo package;  // what an automation session reports
    WebKitWebContext* web_context = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;

    // The event loop: it ends with the code handed to quit().
    GMainLoop* loop = nullptr;
    bool quitting = false;
    int exit_code = 0;
};

// Web storage and caches live in the app's own folders, so they survive restarts.
void GtkBackend::open_storage(const WindowSetup& setup) {
    WebKitWebsiteDataManager* data = nullptr;
    if (setup.storage_dir) {
        data = webkit_website_data_manager_new("base-data-directory", setup.storage_dir->c_str(),
                                               "base-cache-directory", cache_dir(setup.identifier).c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new(nullptr);
    }
    web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
}

// The app's pages come from the host under app://; the scheme is secure (the clipboard needs a
// secure context) and may be read across origins.
void GtkBackend::register_scheme() {
    webkit_web_context_register_uri_scheme(
        web_context, kScheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkBackend*>(self)->serve_scheme(request); },
        this, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

// WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER set; only then is the window's
// view handed to an automation session.
void GtkBackend::allow_automation(const WindowSetup& setup) {
    automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (!automation) return;
    package = setup.package;
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                         auto* self = static_cast<GtkBackend*>(data);
                         auto* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, self->package.name.c_str());
                         webkit_application_info_set_version(info, static_cast<guint64>(self->package.version.major),
                                                             static_cast<guint64>(self->package.version.minor),
                                                             static_cast<guint64>(self->package.version.patch));
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                                              return static_cast<GtkBackend*>(data)->view;
                                          }),
                                          self);
                     }),
                     this);
}

// The view, with the bridge script at document start of the app's top frames and its channel.
void GtkBackend::make_view(const WindowSetup& setup) {
    auto* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                         static_cast<GtkBackend*>(self)->on_message(message, reply);
                         return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);
    const std::string allow = fmt::format("{}/*", app_origin());
    const char* allow_list[] = {allow.c_str(), nullptr};
    auto* user_script = webkit_user_script_new(setup.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    auto* settings = webkit_settings_new();
    webkit_settings_set_media_playback_requires_user_gesture(settings, setup.autoplay ? FALSE : TRUE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    // The player's own controls offer no full screen: the page is the whole window already, and
    // this engine's controls ignore the element's controlslist.
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, setup.developer_tools ? TRUE : FALSE);
    // Media may start with sound and without a user gesture (the watch page starts the video itself).
    auto* policies = webkit_website_policies_new_with_policies(
        "autoplay", setup.autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_DENY, nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, "settings", settings, "website-policies", policies,
                                        "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
    g_object_unref(policies);
    g_object_unref(settings);
}

// The view's decisions, each put to the host: navigations, new windows, commits.
void GtkBackend::connect_policies() {
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean {
                         auto* host = static_cast<GtkBackend*>(self)->host;
                         if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                             type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
                             return FALSE;
                         auto* action = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                         const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                         std::string_view address = uri ? uri : "";
                         const bool allowed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                                                  ? host->allow_new_window(address)
                                                  : host->allow_navigation(address);
                         if (allowed) return FALSE;
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                     }),
                     this);
    // A refused new-window action never gets here; a view is never made for one.
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkBackend*>(self)->host->page_committed();
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                         log::error(kTarget, fmt::format("the web process ended ({}); reloading", static_cast<int>(reason)));
                         webkit_web_view_reload(v);
                     }),
                     nullptr);
}

void GtkBackend::make_window(const WindowSetup& setup) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), setup.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), setup.width, setup.height);
    GdkGeometry hints{};
    hints.min_width = setup.min_width;
    hints.min_height = setup.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_role(GTK_WINDOW(window), setup.label.c_str());
    g_set_prgname(setup.binary_name.c_str());
    g_set_application_name(setup.product_name.c_str());
    if (setup.icon_png) {
        GError* err = nullptr;
        auto* loader = gdk_pixbuf_loader_new();
        bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(setup.icon_png->data()),
                                          setup.icon_png->size(), &err) &&
                  gdk_pixbuf_loader_close(loader, &err);
        if (ok) {
            gtk_window_set_icon(GTK_WINDOW(window), gdk_pixbuf_loader_get_pixbuf(loader));
        } else {
            log::warn(log::core, fmt::format("failed to load the default window icon from the "
                                               "application icon resource: {}",
                                               err ? err->message : "unknown error"));
            if (err) g_error_free(err);
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         auto* backend = static_cast<GtkBackend*>(self);
                         if (backend->window) gtk_widget_destroy(backend->window);
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* backend = static_cast<GtkBackend*>(self);
                         backend->window = nullptr;
                         backend->view = nullptr;
                         backend->host->window_closed();
                     }),
                     this);
    gtk_widget_show_all(window);
}

void GtkBackend::serve_scheme(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto page = host->serve(uri ? uri : "");
    if (!page) return finish_not_found(request, page.error());
    finish_with_page(request, std::move(*page));
}

void GtkBackend::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    // The bridge script posts its message as one JSON text; anything else is not its message.
    std::string text;
    if (jsc_value_is_string(message)) {
        char* raw = jsc_value_to_string(message);
        if (raw) text = raw;
        g_free(raw);
    }
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    host->receive(text, uri ? uri : "", true,
                  [pending](bool ok, std::string answer) { pending->answer(ok, answer); });
}

}  // namespace

std::expected<std::unique_ptr<Backend>, std::string> make_backend() {
    install_glib_log_writer();
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("failed to initialize GTK: no display"));
    g_main_thread = std::this_thread::get_id();
    return std::make_unique<GtkBackend>();
}

}  // namespace parlova::host
