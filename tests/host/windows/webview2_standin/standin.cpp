// A stand-in for the WebView2 loader: the two exports the backend takes from WebView2Loader.dll,
// behind them an environment, a controller and a web view that run no browser. They record what
// the backend asks for and let a test act as the page (see standin.h). Completion handlers and
// events run on the window's thread, later, as the real runtime runs them.
#define PARLOVA_STANDIN_BUILD
#include "standin.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "WebView2.h"
#include "host/windows/window/com.h"

namespace com = parlova::host::com;
using com::narrow;
using com::Ptr;
using com::wide;

namespace {

// ---- the record and the thread plumbing -----------------------------------------------------

struct Output {
    std::string kind, text;
};

// The report the tests read. It is shared between the window's thread and the tests' threads, and
// every field is guarded by `mutex`. `changed` wakes waiters only for new outputs and readiness.
// `lines` becomes the key=value report, `counters` numbers repeated keys, and `outputs` is what
// the backend sent toward the page.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> lines;  // report lines, in order
    std::map<std::string, int> counters;
    std::vector<Output> outputs;
    bool ready = false;

    // Does not notify, because no one waits on report lines.
    void add(const std::string& key, const std::string& value) {
        std::lock_guard lock(mutex);
        lines.emplace_back(key, value);
    }
    // Adds "key.N" with the next number for `key`.
    void add_numbered(const std::string& key, const std::string& value) {
        std::lock_guard lock(mutex);
        // The first "navigation" becomes "navigation.0", the next "navigation.1", and so on.
        int n = counters[key]++;
        lines.emplace_back(key + "." + std::to_string(n), value);
    }
    // Sets `key` (replacing an earlier line of it).
    void set(const std::string& key, const std::string& value) {
        std::lock_guard lock(mutex);
        // A replaced key keeps the place of its first line, so the report order stays stable.
        for (auto& [k, v] : lines)
            if (k == key) {
                v = value;
                return;
            }
        lines.emplace_back(key, value);
    }
    void output(std::string kind, std::string text) {
        {
            std::lock_guard lock(mutex);
            outputs.push_back({std::move(kind), std::move(text)});
        }
        // Notifies after the lock is released, so woken waiters can take it at once.
        changed.notify_all();
    }
    // A new environment starts a new record (tests open one window after another in one process).
    void clear() {
        std::lock_guard lock(mutex);
        lines.clear();
        counters.clear();
        outputs.clear();
        ready = false;
    }
    void mark_ready() {
        {
            std::lock_guard lock(mutex);
            ready = true;
        }
        changed.notify_all();
    }
};

Record& record() {
    // A function-local static: one record for the whole process, created on first use.
    static Record r;
    return r;
}

bool runtime_absent() {
    // Setting this variable to "absent" makes both loader exports fail as if no runtime were
    // installed.
    const char* v = std::getenv("PARLOVA_WEBVIEW2_STANDIN");
    return v && std::string_view(v) == "absent";
}

// A message-only window on the window's thread: functions posted to it run there, in order.
constexpr UINT kRun = WM_APP + 1;
// Created on the thread that first asks for an environment. Its messages, and so every posted
// function, run on that thread's message loop.
HWND g_pump = nullptr;

LRESULT CALLBACK pump_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRun) {
        // The unique_ptr takes over the function boxed by later() or on_window() and deletes it
        // after it runs.
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
        (*fn)();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void make_pump() {
    // Made once per process; later environments reuse the same window.
    if (g_pump) return;
    WNDCLASSW wc{};
    wc.lpfnWndProc = pump_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ParlovaStandInPump";
    RegisterClassW(&wc);
    g_pump = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

// Runs fn later on the window's thread.
void later(std::function<void()> fn) {
    // PostMessage returns at once, and the function runs when the window's thread next pumps
    // messages. Completions therefore arrive after the calling method has returned, never inside
    // it.
    PostMessageW(g_pump, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

// Runs fn on the window's thread and waits for it (from a test's thread).
void on_window(std::function<void()> fn) {
    // With no pump yet there is no window thread to run on, so callers get back the defaults they
    // started with.
    if (!g_pump) return;
    auto* boxed = new std::function<void()>(std::move(fn));
    // SendMessage from another thread blocks until the window's thread has run the function. That
    // is why callers can capture their locals by reference.
    SendMessageW(g_pump, kRun, 0, reinterpret_cast<LPARAM>(boxed));
}

std::string yes(BOOL b) { return b ? "1" : "0"; }

// "*" in a filter matches any run of characters.
bool matches(std::wstring_view pattern, std::wstring_view text) {
    // An empty pattern matches only empty text.
    if (pattern.empty()) return text.empty();
    if (pattern[0] == L'*') {
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (matches(pattern.substr(1), text.substr(i))) return true;
        return false;
    }
    return !text.empty() && pattern[0] == text[0] && matches(pattern.substr(1), text.substr(1));
}

// Event handlers registered by the backend, by token.
template <class H>
class Handlers {
public:
    // Takes its own reference on the handler. Tokens count up from 1 and are never reused within
    // one list.
    HRESULT add(H* h, EventRegistrationToken* token) {
        if (!h || !token) return E_POINTER;
        h->AddRef();
        token->value = next_++;
        list_.emplace_back(token->value, Ptr<H>::adopt(h));
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        // An unknown token is removed silently and still gives S_OK.
        std::erase_if(list_, [&](auto& e) { return e.first == token.value; });
        return S_OK;
    }
    // Calls every handler; returns how many there were.
    template <class... A>
    int raise(A... args) {
        // Iterates over a copy, so a handler that removes or adds handlers during the call does
        // not disturb the loop. The copy also keeps each handler alive while it runs.
        auto copy = list_;
        for (auto& [_, h] : copy) h->Invoke(args...);
        return static_cast<int>(copy.size());
    }

private:
    std::vector<std::pair<INT64, Ptr<H>>> list_;
    INT64 next_ = 1;
};

// ---- settings -------------------------------------------------------------------------------

#define STANDIN_BOOL(name, initial)                                                 \
    BOOL name##_ = initial;                                                         \
    HRESULT STDMETHODCALLTYPE get_##name(BOOL* v) override {                        \
        if (!v) return E_POINTER;                                                   \
        *v = name##_;                                                               \
        return S_OK;                                                                \
    }                                                                               \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL v) override {                         \
        name##_ = v;                                                                \
        record().set("setting." #name, yes(v));                                     \
        return S_OK;                                                                \
    }

// Every setting starts TRUE. Each put records "setting.<name>=1" or "=0" through set(), so
// repeated puts leave one line holding the last value.
class Settings final : public com::Object<ICoreWebView2Settings> {
public:
    STANDIN_BOOL(IsScriptEnabled, TRUE)
    STANDIN_BOOL(IsWebMessageEnabled, TRUE)
    STANDIN_BOOL(AreDefaultScriptDialogsEnabled, TRUE)
    STANDIN_BOOL(IsStatusBarEnabled, TRUE)
    STANDIN_BOOL(AreDevToolsEnabled, TRUE)
    STANDIN_BOOL(AreDefaultContextMenusEnabled, TRUE)
    STANDIN_BOOL(AreHostObjectsAllowed, TRUE)
    STANDIN_BOOL(IsZoomControlEnabled, TRUE)
    STANDIN_BOOL(IsBuiltInErrorPageEnabled, TRUE)

private:
    // Gives this object only for the settings interface id, and null for any other id.
    void* find(REFIID iid) override { return iid == IID_ICoreWebView2Settings ? this : nullptr; }
};

// ---- event arguments ------------------------------------------------------------------------

class NavigationStarting final : public com::Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStarting(std::wstring uri, UINT64 id) : uri_(std::move(uri)), id_(id) {}
    // Handlers set this through put_Cancel, and navigate() reads it after all of them have run.
    BOOL cancel = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = com::give(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return *v = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return *v = cancel, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return cancel = v, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return *v = id_, S_OK; }

private:
    void* find(REFIID iid) override { return iid == IID_ICoreWebView2NavigationStartingEventArgs ? this : nullptr; }
    std::wstring uri_;
    UINT64 id_;
};

class NewWindowRequested final : public com::Object<ICoreWebView2NewWindowRequestedEventArgs> {
public:
    explicit NewWindowRequested(std::wstring uri) : uri_(std::move(uri)) {}
    // standin_new_window reads `handled` and `new_window` after the handlers have run, to decide
    // whether the window was refused.
    BOOL handled = FALSE;
    Ptr<ICoreWebView2> new_window;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = com::give(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* w) override {
        if (w) w->AddRef();
        new_window = Ptr<ICoreWebView2>::adopt(w);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** w) override {
        *w = new_window.get();
        if (*w) (*w)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { return handled = v, S_OK; }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { return *v = handled, S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return *v = TRUE, S_OK; }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }

private:
    void* find(REFIID iid) override { return iid == IID_ICoreWebView2NewWindowRequestedEventArgs ? this : nullptr; }
    std::wstring uri_;
};

class WebMessage final : public com::Object<ICoreWebView2WebMessageReceivedEventArgs> {
public:
    WebMessage(std::wstring source, std::wstring text) : source_(std::move(source)), text_(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return (*v = com::give(source_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
        // The page posted a string: its JSON form.
        std::wstring json = L"\"";
        for (wchar_t c : text_) {
            if (c == L'"' || c == L'\\') json += L'\\';
            json += c;
        }
        json += L"\"";
        return (*v = com::give(json)) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
        return (*v = com::give(text_)) ? S_OK : E_OUTOFMEMORY;
    }

private:
    void* find(REFIID iid) override { return iid == IID_ICoreWebView2WebMessageReceivedEventArgs ? this : nullptr; }
    std::wstring source_, text_;
};

class ContentLoading final : public com::Object<ICoreWebView2ContentLoadingEventArgs> {
public:
    explicit ContentLoading(UINT64 id) : id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override { return *v = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return *v = id_, S_OK; }

private:
    void* find(REFIID iid) override { return iid == IID_ICoreWebView2ContentLoadingEventArgs ? this : nullptr; }
    UINT64 id_;
};

// ---- web resources --------------------------------------------------------------------------

class Response final : public com::Object<ICoreWebView2WebResourceResponse> {
public:
    // Takes its own reference on the content stream, which may be null for an empty body.
    Response(IStream* content, int status, std::wstring reason, std::wstring headers)
        : status(status), reason(std::move(reason)), headers(std::move(headers)) {
        if (content) content->AddRef();
        this->content = Ptr<IStream>::adopt(content);
    }
    Ptr<IStream> content;
    int status;
    std::wstring reason, headers;
    HRESULT STDMETHODCALLTYPE get_Content(IStream** v) override {
        *v = content.get();
        if (*v) (*v)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Content(IStream* v) override {
        if (v) v->AddRef();
        content = Ptr<IStream>::adopt(v);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* v) override { return *v = status, S_OK; }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int v) override { return status = v, S_OK; }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* v) override { return (*v = com::give(reason)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR v) override { return reason = v ? v : L"", S_OK; }

private:
    void* find(REFIID iid) override { return iid == IID_ICoreWebView2WebResourceResponse ? this : nullptr; }
};

class Request final : public com::Object<ICoreWebView2WebResourceRequest> {
public:
    explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return (*v = com::give(uri_)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR v) override { return uri_ = v ? v : L"", S_OK; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* v) override { return (*v = com::give(L"GET")) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream** v) override { return *v = nullptr, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

private:
    void* find(REFIID iid) override { return iid == IID_ICoreWebView2WebResourceRequest ? this : nullptr; }
    std::wstring uri_;
};

class ResourceRequested final : public com::Object<ICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceRequested(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
        : request_(Ptr<ICoreWebView2WebResourceRequest>::adopt(new Request(std::move(uri)))), context_(context) {}
    Ptr<ICoreWebView2WebResourceResponse> response;
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** v) override {
        *v = request_.get();
        (*v)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** v) override {
        *v = response.get();
        if (*v) (*v)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* v) override {
        if (v) v->AddRef();
        response = Ptr<ICoreWebView2WebResourceResponse>::adopt(v);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* v) override {
        return *v = context_, S_OK;
    }

private:
    void* find(REFIID iid) override { return iid == IID_ICoreWebView2WebResourceRequestedEventArgs ? this : nullptr; }
    Ptr<ICoreWebView2WebResourceRequest> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// ---- the web view ---------------------------------------------------------------------------

class WebView;
// Does not own the view; the controller does. It is set when a controller is made and cleared by
// Close, and the test entry points check it before touching the view.
WebView* g_view = nullptr;  // the one view, on the window's thread
// navigate() writes the current address into this window's title.
HWND g_pane = nullptr;      // where the page would be drawn: it names the page shown

// The one view the backend drives. Each supported event keeps its own handler list. `filters`
// holds the patterns that standin_request matches against, and `navigations` numbers navigations
// starting at 1.
class WebView final : public com::Object<ICoreWebView2> {
public:
    WebView() : settings_(Ptr<ICoreWebView2Settings>::adopt(new Settings)) {}

    Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
    Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
    Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> web_message;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
    Handlers<ICoreWebView2WindowCloseRequestedEventHandler> close_requested;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed;
    std::vector<std::wstring> filters;
    std::wstring source = L"about:blank";
    UINT64 navigations = 0;

    // A navigation of the main frame: true when the backend let it happen.
    bool navigate(const std::wstring& uri) {
        // The same number is given to the ContentLoading event of this navigation, so the two can
        // be matched.
        auto args = Ptr<NavigationStarting>::adopt(new NavigationStarting(uri, ++navigations));
        navigation_starting.raise(static_cast<ICoreWebView2*>(this),
                                  static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
        // Any handler can refuse by setting Cancel. With no handlers at all, every navigation is
        // allowed.
        const bool allowed = !args->cancel;
        // Every attempt is recorded, refused ones too, as "navigation.N=allowed <address>" or
        // "refused <address>".
        record().add_numbered("navigation", std::string(allowed ? "allowed " : "refused ") + narrow(uri));
        if (!allowed) return false;
        source = uri;
        record().set("source", narrow(uri));
        if (g_pane) SetWindowTextW(g_pane, (L"Parlova \x2014 web view stand-in showing " + uri).c_str());
        // Only an allowed navigation raises ContentLoading. NavigationCompleted is never raised.
        auto loading = Ptr<ContentLoading>::adopt(new ContentLoading(navigations));
        content_loading.raise(static_cast<ICoreWebView2*>(this),
                              static_cast<ICoreWebView2ContentLoadingEventArgs*>(loading.get()));
        return true;
    }

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** v) override {
        *v = settings_.get();
        (*v)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return (*v = com::give(source)) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        if (!uri) return E_INVALIDARG;
        std::wstring target = uri;
        // Runs later on the window's thread, as the real runtime does. Readiness is marked after
        // this first navigation, whether or not it was allowed, so standin_wait_ready returns once
        // the backend's Navigate has been handled.
        later([this, target] {
            navigate(target);
            record().mark_ready();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override { return navigation_starting.add(h, t); }
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override { return navigation_starting.remove(t); }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h, EventRegistrationToken* t) override { return content_loading.add(h, t); }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override { return content_loading.remove(t); }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken* t) override { return navigation_completed.add(h, t); }
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override { return navigation_completed.remove(t); }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override { return frame_navigation_starting.add(h, t); }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken t) override { return frame_navigation_starting.remove(t); }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h, EventRegistrationToken* t) override { return process_failed.add(h, t); }
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override { return process_failed.remove(t); }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        if (!script) return E_INVALIDARG;
        // Injected scripts go into the report as "script.N"; the completion arrives later with the
        // id "script".
        record().add_numbered("script", narrow(script));
        if (handler) {
            handler->AddRef();
            auto h = Ptr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::adopt(handler);
            later([h] { h->Invoke(S_OK, L"script"); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (!script) return E_INVALIDARG;
        // Run scripts go to the outputs, not the report, so a test can wait for them with
        // standin_output. The completion reports the JSON result "null".
        record().output("script", narrow(script));
        if (handler) {
            handler->AddRef();
            auto h = Ptr<ICoreWebView2ExecuteScriptCompletedHandler>::adopt(handler);
            later([h] { h->Invoke(S_OK, L"null"); });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*, ICoreWebView2CapturePreviewCompletedHandler*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reload(void) override {
        // Records the reload of the current address but navigates nowhere and raises no events.
        record().add_numbered("reload", narrow(source));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        if (!json) return E_INVALIDARG;
        // Outputs of kind "json" and "string" are what the backend posted to the page, in the
        // order it posted them.
        record().output("json", narrow(json));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        if (!text) return E_INVALIDARG;
        record().output("string", narrow(text));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h, EventRegistrationToken* t) override { return web_message.add(h, t); }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override { return web_message.remove(t); }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override { return E_NOTIMPL; }
    // Reports this process's id as the browser's.
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* v) override { return *v = GetCurrentProcessId(), S_OK; }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* v) override { return *v = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* v) override { return *v = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE GoBack(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GoForward(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop(void) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h, EventRegistrationToken* t) override { return new_window.add(h, t); }
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override { return new_window.remove(t); }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* v) override { return (*v = com::give(L"")) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow(void) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* v) override { return *v = FALSE, S_OK; }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override { return resource_requested.add(h, t); }
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override { return resource_requested.remove(t); }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        if (!uri) return E_INVALIDARG;
        // The pattern is kept for matching in standin_request, while the context is only recorded,
        // as "filter.N=<pattern>;<context number>".
        filters.emplace_back(uri);
        record().add_numbered("filter", narrow(uri) + ";" + std::to_string(static_cast<int>(context)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* h, EventRegistrationToken* t) override { return close_requested.add(h, t); }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken t) override { return close_requested.remove(t); }

private:
    void* find(REFIID iid) override { return iid == IID_ICoreWebView2 ? this : nullptr; }
    Ptr<ICoreWebView2Settings> settings_;
};

// ---- controller and environment -------------------------------------------------------------

class Controller final : public com::Object<ICoreWebView2Controller> {
public:
    // Making a controller replaces the view that the test entry points reach.
    explicit Controller(HWND parent) : parent_(parent), view_(Ptr<WebView>::adopt(new WebView)) {
        g_view = view_.get();
        // Something to see in the window: a pane where the page would be.
        pane_ = CreateWindowExW(0, L"STATIC", L"Parlova \x2014 web view stand-in", WS_CHILD | WS_VISIBLE | SS_CENTER,
                                0, 0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
        g_pane = pane_;
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return *v = visible_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        visible_ = v;
        record().set("visible", yes(v));
        if (pane_) ShowWindow(pane_, v ? SW_SHOW : SW_HIDE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* v) override { return *v = bounds_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT v) override {
        bounds_ = v;
        // For example, a RECT of 0,0,800,600 is recorded as "bounds=0,0,800,600" and moves the
        // pane to 800 by 600.
        record().set("bounds", std::to_string(v.left) + "," + std::to_string(v.top) + "," + std::to_string(v.right) +
                                   "," + std::to_string(v.bottom));
        if (pane_) MoveWindow(pane_, v.left, v.top, v.right - v.left, v.bottom - v.top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* v) override { return *v = 1.0, S_OK; }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    // The zoom factor is ignored; only the bounds are applied.
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT b, double) override { return put_Bounds(b); }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* v) override { return *v = parent_, S_OK; }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND v) override { return parent_ = v, S_OK; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged(void) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(void) override {
        record().set("closed", "1");
        // From here on, the test entry points find no view and do nothing.
        g_view = nullptr;
        g_pane = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
        *v = view_.get();
        (*v)->AddRef();
        return S_OK;
    }

private:
    void* find(REFIID iid) override { return iid == IID_ICoreWebView2Controller ? this : nullptr; }
    HWND parent_;
    HWND pane_ = nullptr;
    Ptr<WebView> view_;
    BOOL visible_ = TRUE;
    RECT bounds_{};
};

class Environment final : public com::Object<ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        // The controller is made later on the window's thread, so the completion never runs inside
        // this call.
        if (!handler) return E_POINTER;
        handler->AddRef();
        auto h = Ptr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::adopt(handler);
        later([h, parent] {
            auto controller = Ptr<ICoreWebView2Controller>::adopt(new Controller(parent));
            h->Invoke(S_OK, controller.get());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers, ICoreWebView2WebResourceResponse** response) override {
        if (!response) return E_POINTER;
        *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override { return (*v = com::give(L"0.0.0.0 stand-in")) ? S_OK : E_OUTOFMEMORY; }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }

private:
    void* find(REFIID iid) override { return iid == IID_ICoreWebView2Environment ? this : nullptr; }
};

// Reads what the backend put into its options object.
void record_options(ICoreWebView2EnvironmentOptions* options) {
    if (!options) return;
    LPWSTR s = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&s))) record().set("browser_arguments", com::take(s));
    s = nullptr;
    if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&s))) record().set("target_version", com::take(s));
    Ptr<ICoreWebView2EnvironmentOptions> held;
    // The caller keeps its own reference, so one is added before adopting.
    options->AddRef();
    held = Ptr<ICoreWebView2EnvironmentOptions>::adopt(options);
    auto four = held.query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4);
    if (!four) return;
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    if (FAILED(four->GetCustomSchemeRegistrations(&count, &list))) return;
    for (UINT32 i = 0; i < count; ++i) {
        // Adopts the reference the returned array handed over for each registration. The array
        // itself is freed after the loop.
        auto reg = Ptr<ICoreWebView2CustomSchemeRegistration>::adopt(list[i]);
        LPWSTR name = nullptr;
        BOOL secure = FALSE, authority = FALSE;
        reg->get_SchemeName(&name);
        reg->get_TreatAsSecure(&secure);
        reg->get_HasAuthorityComponent(&authority);
        std::string line = com::take(name) + ";" + yes(secure) + ";" + yes(authority) + ";";
        UINT32 n = 0;
        LPWSTR* origins = nullptr;
        if (SUCCEEDED(reg->GetAllowedOrigins(&n, &origins))) {
            for (UINT32 k = 0; k < n; ++k) line += (k ? "," : "") + com::take(origins[k]);
            CoTaskMemFree(origins);
        }
        record().add_numbered("scheme", line);
    }
    CoTaskMemFree(list);
}

int copy_out(const std::string& s, char* out, int cap) {
    // Copies at most cap-1 bytes and ends them with a zero. It returns the full length, so a
    // result of cap or more shows the text was cut short. For example, "hello" with cap 3 writes
    // "he" and returns 5. A null buffer or a cap of 0 only gives the length.
    if (out && cap > 0) {
        std::size_t n = std::min(s.size(), static_cast<std::size_t>(cap - 1));
        std::memcpy(out, s.data(), n);
        out[n] = '\0';
    }
    return static_cast<int>(s.size());
}

}  // namespace

// ---- the loader's exports -------------------------------------------------------------------

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE GetAvailableCoreWebView2BrowserVersionString(
    PCWSTR, LPWSTR* version) {
    if (!version) return E_POINTER;
    *version = nullptr;
    if (runtime_absent()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *version = com::give(L"0.0.0.0 stand-in");
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    if (runtime_absent()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // The order matters here. The pump must exist before anything is posted to it, and clearing
    // the record first makes a second window's report start empty before this call adds its own
    // lines.
    make_pump();
    record().clear();
    record().set("user_data_folder", user_data_folder ? narrow(user_data_folder) : "");
    record_options(options);
    handler->AddRef();
    auto h = Ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::adopt(handler);
    later([h] {
        auto env = Ptr<ICoreWebView2Environment>::adopt(new Environment);
        h->Invoke(S_OK, env.get());
    });
    return S_OK;
}

// ---- the test's side ------------------------------------------------------------------------

STANDIN_API int standin_wait_ready(int timeout_ms) {
    // Waits until the first Navigate has been handled. It returns 1 when ready, or 0 when the
    // timeout runs out first.
    auto& r = record();
    std::unique_lock lock(r.mutex);
    return r.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return r.ready; }) ? 1 : 0;
}

STANDIN_API int standin_report(char* out, int cap) {
    auto& r = record();
    std::string text;
    {
        std::lock_guard lock(r.mutex);
        // One "key=value" line per report entry, in the order the entries were first added.
        for (auto& [k, v] : r.lines) text += k + "=" + v + "\n";
    }
    return copy_out(text, out, cap);
}

STANDIN_API int standin_post_message(const char* source, int main_frame, const char* text) {
    // Returns how many WebMessageReceived handlers got the message. It stays 0 with no view, with
    // a sub-frame message, or with no handlers.
    int reached = 0;
    std::wstring src = wide(source ? source : ""), body = wide(text ? text : "");
    on_window([&] {
        // Only the top document's messages reach the view's WebMessageReceived; a sub-frame's go
        // to its frame object, which this stand-in offers no handler for.
        if (!g_view || !main_frame) return;
        auto args = Ptr<WebMessage>::adopt(new WebMessage(src, body));
        reached = g_view->web_message.raise(static_cast<ICoreWebView2*>(g_view),
                                            static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
    });
    return reached;
}

STANDIN_API int standin_output(int index, int timeout_ms, char* kind, int kind_cap, char* text, int cap) {
    auto& r = record();
    std::unique_lock lock(r.mutex);
    // Waits until output number `index`, counted from 0 in order of arrival, exists. It returns -1
    // on timeout; otherwise it returns the full text length as copy_out gives it.
    if (!r.changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return static_cast<int>(r.outputs.size()) > index; }))
        return -1;
    copy_out(r.outputs[static_cast<std::size_t>(index)].kind, kind, kind_cap);
    return copy_out(r.outputs[static_cast<std::size_t>(index)].text, text, cap);
}

STANDIN_API int standin_navigate(const char* address) {
    int allowed = 0;
    std::wstring uri = wide(address ? address : "");
    // Runs the navigation on the window's thread at once and returns 1 only if it was allowed. It
    // does not mark the record ready.
    on_window([&] { allowed = g_view && g_view->navigate(uri) ? 1 : 0; });
    return allowed;
}

STANDIN_API int standin_new_window(const char* address) {
    int refused = 0;
    std::wstring uri = wide(address ? address : "");
    on_window([&] {
        if (!g_view) return;
        auto args = Ptr<NewWindowRequested>::adopt(new NewWindowRequested(uri));
        g_view->new_window.raise(static_cast<ICoreWebView2*>(g_view),
                                 static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
        // Counts as refused only when a handler marked it handled without giving a new window. A
        // handler that sets neither leaves it allowed.
        refused = args->handled && !args->new_window ? 1 : 0;
        record().add_numbered("new_window", std::string(refused ? "refused " : "allowed ") + narrow(uri));
    });
    return refused;
}

STANDIN_API int standin_request(const char* address, int* status, char* headers, int headers_cap, char* body,
                                int body_cap) {
    // Returns -1 when there is no view or no filter matches the address, and -2 when the handlers
    // set no response. Otherwise it returns the body length, with the status and headers written
    // out.
    int result = -1;
    std::wstring uri = wide(address ? address : "");
    on_window([&] {
        if (!g_view) return;
        if (std::none_of(g_view->filters.begin(), g_view->filters.end(),
                         [&](const std::wstring& f) { return matches(f, uri); }))
            return;
        auto args = Ptr<ResourceRequested>::adopt(new ResourceRequested(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT));
        g_view->resource_requested.raise(static_cast<ICoreWebView2*>(g_view),
                                         static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
        result = -2;
        if (!args->response) return;
        // The cast relies on the response having been made by this environment's
        // CreateWebResourceResponse.
        auto* response = static_cast<Response*>(args->response.get());
        if (status) *status = response->status;
        copy_out(narrow(response->headers), headers, headers_cap);
        std::string bytes;
        if (response->content) {
            LARGE_INTEGER zero{};
            // Rewinds first, so the whole body is read even if the stream was left at its end.
            response->content->Seek(zero, STREAM_SEEK_SET, nullptr);
            char chunk[4096];
            ULONG got = 0;
            while (SUCCEEDED(response->content->Read(chunk, sizeof chunk, &got)) && got > 0) bytes.append(chunk, got);
        }
        result = copy_out(bytes, body, body_cap);
    });
    return result;
}

STANDIN_API void standin_page_close() {
    on_window([] {
        if (!g_view) return;
        // Raises WindowCloseRequested with null arguments, as a page that closes itself would.
        g_view->close_requested.raise(static_cast<ICoreWebView2*>(g_view), static_cast<IUnknown*>(nullptr));
    });
}
