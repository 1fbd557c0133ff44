// The Windows backend of the host: a Win32 window with a WebView2 controller filling it. The
// stored UI is served on the app's own scheme through WebResourceRequested, the bridge script runs
// at document start, page messages arrive through WebMessageReceived and answers go back with
// PostWebMessageAsString. The WebView2 loader (WebView2Loader.dll beside the program) is loaded at
// start-up; every rule lives in the portable host, this file only makes toolkit calls.
#include "host/backend.h"

#include <windows.h>
#include <shlwapi.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "WebView2.h"
#include "host/log.h"
#include "host/windows/window/com.h"
#include "host/windows/window/options.h"
#include "host/windows/window/runtime_missing.h"

namespace parlova::host {

namespace {

using com::narrow;
using com::Ptr;
using com::wide;

// The log target of every message this file writes.
constexpr std::string_view kTarget = "parlova_host";
// A private message whose lParam is a heap-allocated std::function. pump_proc takes ownership of
// it, or the destructor frees it unrun.
constexpr UINT kRunPosted = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"ParlovaWindow";
constexpr wchar_t kPumpClass[] = L"ParlovaPump";

// Media starts without a user gesture (the watch page starts its video itself); the other three
// switch off browser features the app has no use for.
constexpr wchar_t kBrowserArguments[] =
    L"--autoplay-policy=no-user-gesture-required --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

using CreateEnvironment = HRESULT(STDMETHODCALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersion = HRESULT(STDMETHODCALLTYPE*)(PCWSTR, LPWSTR*);

// The system's text for the code, with any trailing newline, carriage return, space and period
// removed, followed by the code as eight uppercase hex digits. When the system has no text, only
// "error 0x…" is given.
std::string hresult_text(HRESULT hr) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string why = n ? narrow(std::wstring_view(text, n)) : std::string();
    if (text) LocalFree(text);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' ' || why.back() == '.'))
        why.pop_back();
    return why.empty() ? fmt::format("error 0x{:08X}", static_cast<unsigned>(hr))
                       : fmt::format("{} (0x{:08X})", why, static_cast<unsigned>(hr));
}

// Doubles the buffer until GetModuleFileNameW's result is shorter than it, meaning the path was
// not cut off.
std::filesystem::path program_dir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

// The channel of the bridge script over chrome.webview: each call leaves as "<number> <message>"
// and its answer comes back as the string "<number> 1<text>" (ok) or "<number> 0<text>" (error).
// Only the top frame of the app's own pages gets it. It takes what it uses before any page script.
constexpr std::string_view kChannelScript = R"JS((() => {
  const webview = window.chrome && window.chrome.webview;
  if (!webview || window !== window.top || location.origin !== "@ORIGIN@") return null;
  const post = webview.postMessage.bind(webview);
  const PromiseCtor = Promise;
  const MapCtor = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const calls = new MapCtor();
  let next = 1;
  webview.addEventListener("message", (event) => {
    const data = event.data;
    if (typeof data !== "string") return;
    const space = indexOf.call(data, " ");
    if (space < 1) return;
    const number = +slice.call(data, 0, space);
    const call = mapGet.call(calls, number);
    if (call === undefined) return;
    mapDelete.call(calls, number);
    const text = slice.call(data, space + 2);
    if (data[space + 1] === "1") call.resolve(text);
    else call.reject(text);
  });
  return (message) => new PromiseCtor((resolve, reject) => {
    const number = next++;
    mapSet.call(calls, number, { resolve, reject });
    post(number + " " + message);
  });
})())JS";

// A folder's name as the API takes it (a UTF-8 text or a path).
[[maybe_unused]] std::wstring wide_path(const std::string& utf8) { return wide(utf8); }
[[maybe_unused]] std::wstring wide_path(const std::filesystem::path& path) { return path.wstring(); }

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// One Win32 window holding one WebView2 controller. Window messages, WebView2 events and posted
// functions all arrive through the message loop of the thread that made the backend. page_ ties
// each answer in receive to the page that asked.
class WebView2Backend final : public Backend {
public:
    WebView2Backend(HMODULE loader, CreateEnvironment create, HWND pump)
        : loader_(loader), create_(create), pump_(pump) {
        // pump_proc runs a posted function only while this pointer is stored, and the destructor
        // clears it.
        SetWindowLongPtrW(pump_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    // The controller is closed and released before DestroyWindow, so the WM_DESTROY handling finds
    // no controller left to close. CoUninitialize balances the CoInitializeEx in make_backend.
    ~WebView2Backend() override {
        if (controller_) controller_->Close();
        view_ = nullptr;
        controller_ = nullptr;
        environment_ = nullptr;
        if (window_) DestroyWindow(window_);
        // Functions posted after the loop ended are dropped unrun.
        MSG msg;
        // Each boxed function still queued for the pump is deleted without being called.
        while (PeekMessageW(&msg, pump_, kRunPosted, kRunPosted, PM_REMOVE))
            delete reinterpret_cast<std::function<void()>*>(msg.lParam);
        SetWindowLongPtrW(pump_, GWLP_USERDATA, 0);
        DestroyWindow(pump_);
        if (icon_) DestroyIcon(icon_);
        CoUninitialize();
        // The loader stays loaded: the runtime's threads may still run code of it.
        (void)loader_;
    }

    std::string channel_script() const override {
        // The page's origin is written into the script, so the channel sets itself up only on the
        // app's own pages.
        return replace_all(std::string(kChannelScript), "@ORIGIN@", app_origin());
    }

    std::expected<void, std::string> open(const WindowSetup& setup, BackendHost& host) override;
    void load(const std::string& address) override;
    int run() override;
    void quit(int code) override;
    void post(std::function<void()> fn) override;
    void evaluate(const std::string& script, std::function<void(std::string why)> failed) override;

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK pump_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    std::expected<void, std::string> make_window(const WindowSetup& setup);
    std::expected<void, std::string> make_view(const WindowSetup& setup);
    void wire_view(const WindowSetup& setup);
    void serve(ICoreWebView2WebResourceRequestedEventArgs* args);
    void receive(ICoreWebView2WebMessageReceivedEventArgs* args);
    void fit_view();

    // The loader, create_ (taken from the loader) and pump_ all come from make_backend. The
    // backend owns pump_ and destroys it.
    HMODULE loader_;
    CreateEnvironment create_;
    HWND pump_;
    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    BackendHost* host_ = nullptr;
    Ptr<ICoreWebView2Environment> environment_;
    Ptr<ICoreWebView2Controller> controller_;
    Ptr<ICoreWebView2> view_;
    POINT min_size_{};        // the window's smallest outer size, in pixels
    std::uint64_t page_ = 0;  // counts the main frame's commits: an answer for an older page is dropped
    // Set by quit(), or by a WM_QUIT that arrives while make_view waits. Either way run() then
    // returns at once with exit_code_.
    bool quitting_ = false;
    int exit_code_ = 0;
};

LRESULT CALLBACK WebView2Backend::pump_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kRunPosted) {
        // Taken into a unique_ptr, so the function is freed whether or not it runs.
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
        if (GetWindowLongPtrW(hwnd, GWLP_USERDATA)) (*fn)();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK WebView2Backend::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // CreateWindowExW passes `this` as its creation parameter, and it is stored here. Messages
    // before WM_NCCREATE find no backend and get the default handling.
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebView2Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            // The smallest outer size computed in make_window, so the user cannot shrink the
            // window below it.
            info->ptMinTrackSize = self->min_size_;
            return 0;
        }
        case WM_SIZE:
            self->fit_view();
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            // Keeps the view told of the window's move on screen.
            if (self->controller_) self->controller_->NotifyParentWindowPositionChanged();
            break;
        case WM_SETFOCUS:
            if (self->controller_) self->controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        // The view and controller are released and window_ and the user data cleared before the
        // host is told. Later messages for this window go to the default handling.
        case WM_DESTROY: {
            if (self->controller_) self->controller_->Close();
            self->view_ = nullptr;
            self->controller_ = nullptr;
            self->window_ = nullptr;
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            if (self->host_) self->host_->window_closed();
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void WebView2Backend::fit_view() {
    // WM_SIZE can arrive before the controller exists. open() calls this again once the controller
    // does.
    if (!controller_ || !window_) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
}

std::expected<void, std::string> WebView2Backend::make_window(const WindowSetup& setup) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kWindowClass;
    if (setup.icon_png) {
        // A PNG-coded icon is a valid icon resource on its own.
        auto* bits = reinterpret_cast<PBYTE>(const_cast<char*>(setup.icon_png->data()));
        icon_ = CreateIconFromResourceEx(bits, static_cast<DWORD>(setup.icon_png->size()), TRUE, 0x00030000, 0, 0,
                                         LR_DEFAULTCOLOR);
        if (!icon_)
            log::warn("glimt_lib",
                      fmt::format("failed to load the default window icon from the application icon resource: {}",
                                  hresult_text(HRESULT_FROM_WIN32(GetLastError()))));
    }
    wc.hIcon = icon_;
    wc.hIconSm = icon_;
    // A class that is already registered is accepted, so a second window in the same process can
    // still be made.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected(fmt::format("the window could not be created: {}",
                                           hresult_text(HRESULT_FROM_WIN32(GetLastError()))));

    // Logical pixels scaled by the display's factor; the sizes are those of the page's area, the
    // frame and title bar come on top.
    HDC screen = GetDC(nullptr);
    // Sizes are scaled by the screen's horizontal DPI, with 96 taken when the screen cannot be
    // read.
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    // For example, 800×600 at 144 DPI gives a client area of 1200×900, which AdjustWindowRectEx
    // then enlarges by the frame and title bar.
    auto outer = [dpi](int w, int h) {
        RECT r{0, 0, MulDiv(w, dpi > 0 ? dpi : 96, 96), MulDiv(h, dpi > 0 ? dpi : 96, 96)};
        AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
        return POINT{r.right - r.left, r.bottom - r.top};
    };
    const POINT size = outer(setup.width, setup.height);
    const int width = size.x, height = size.y;
    min_size_ = outer(setup.min_width, setup.min_height);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The window is centered in the work area. One larger than the work area starts at its
    // top-left corner.
    const int x = work.left + std::max(0L, (work.right - work.left - width) / 2);
    const int y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);

    // The final `this` reaches window_proc through WM_NCCREATE.
    window_ = CreateWindowExW(0, kWindowClass, wide(setup.title).c_str(), WS_OVERLAPPEDWINDOW, x, y, width, height,
                              nullptr, nullptr, instance, this);
    if (!window_)
        return std::unexpected(fmt::format("the window could not be created: {}",
                                           hresult_text(HRESULT_FROM_WIN32(GetLastError()))));
    if (icon_) {
        SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
        SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    }
    return {};
}

std::expected<void, std::string> WebView2Backend::make_view(const WindowSetup& setup) {
    const std::wstring origin = wide(app_origin());
    // The scheme is the origin's text before its first colon. It is registered so that the
    // origin's pages can load through serve().
    const std::wstring scheme = origin.substr(0, origin.find(L':'));
    auto options = webview2::make_options(kBrowserArguments, PARLOVA_WEBVIEW2_TARGET_VERSION,
                                          webview2::SchemeSetup{.name = scheme, .origins = {origin}});
    const std::wstring storage = setup.storage_dir ? wide_path(*setup.storage_dir) : std::wstring();

    // Creation completes on this thread's message loop; wait for it here, so open() can tell. What
    // the handlers fill outlives this call, should they run after it returned.
    struct Creation {
        // Stays E_PENDING with done false until a completion handler runs.
        HRESULT outcome = E_PENDING;
        bool done = false;
        Ptr<ICoreWebView2Environment> environment;
        Ptr<ICoreWebView2Controller> controller;
    };
    // Shared with both handlers, so the results stay valid even if a handler runs after make_view
    // has returned.
    auto creation = std::make_shared<Creation>();
    auto on_controller = com::handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [creation](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
            // A success that hands over no controller counts as a failure (E_UNEXPECTED).
            creation->outcome = SUCCEEDED(hr) && !controller ? E_UNEXPECTED : hr;
            if (SUCCEEDED(hr) && controller) {
                // The controller is only lent to the handler, so a reference is added before it is
                // kept.
                controller->AddRef();
                creation->controller = Ptr<ICoreWebView2Controller>::adopt(controller);
            }
            creation->done = true;
            return S_OK;
        });
    HWND parent = window_;
    auto on_environment = com::handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [creation, parent, on_controller](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
            if (FAILED(hr) || !environment) {
                creation->outcome = FAILED(hr) ? hr : E_UNEXPECTED;
                creation->done = true;
                return S_OK;
            }
            environment->AddRef();
            creation->environment = Ptr<ICoreWebView2Environment>::adopt(environment);
            // A controller request that fails at once ends the wait here, since no completion will
            // follow.
            if (HRESULT started = environment->CreateCoreWebView2Controller(parent, on_controller.get());
                FAILED(started)) {
                creation->outcome = started;
                creation->done = true;
            }
            return S_OK;
        });
    // A null browser folder selects the installed runtime. An empty storage path passes null,
    // which leaves the data folder to WebView2.
    HRESULT started = create_(nullptr, storage.empty() ? nullptr : storage.c_str(), options.get(), on_environment.get());
    if (FAILED(started)) return std::unexpected(fmt::format("the web view could not be created: {}", hresult_text(started)));
    MSG msg;
    // Every message is dispatched while waiting, window messages and posted functions included.
    while (!creation->done) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // A quit asked for while waiting: keep it for run().
            quitting_ = true;
            exit_code_ = static_cast<int>(msg.wParam);
            return std::unexpected(std::string("the web view could not be created: the program is ending"));
        }
        // An error from GetMessageW leaves the wait with done still false, which the check below
        // reports.
        if (got < 0) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (!creation->done || FAILED(creation->outcome) || !creation->controller)
        return std::unexpected(fmt::format("the web view could not be created: {}", hresult_text(creation->outcome)));
    environment_ = creation->environment;
    controller_ = creation->controller;
    // get_CoreWebView2 fills view_; a failure or an empty result ends open().
    if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_)
        return std::unexpected(std::string("the web view could not be created: the controller has no web view"));
    return {};
}

void WebView2Backend::wire_view(const WindowSetup& setup) {
    Ptr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
        settings->put_IsScriptEnabled(TRUE);
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreDevToolsEnabled(setup.developer_tools ? TRUE : FALSE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
    }

    // The stored UI, on the app's scheme.
    const std::wstring filter = wide(fmt::format("{}/*", app_origin()));
    // Only requests under the app's origin reach serve(). Other addresses load normally, subject
    // to the navigation checks below.
    view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // The handlers are never removed, so one token is reused for every registration.
    EventRegistrationToken token{};
    view_->add_WebResourceRequested(
        com::handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                serve(args);
                return S_OK;
            })
            .get(),
        &token);

    // The bridge script, before any script of the page.
    view_->AddScriptToExecuteOnDocumentCreated(wide(setup.bridge_script).c_str(), nullptr);
    // Page messages go to receive(), which checks the channel's numbering.
    view_->add_WebMessageReceived(
        com::handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                receive(args);
                return S_OK;
            })
            .get(),
        &token);

    // Only the app's own pages, in the main frame and in sub-frames; no new windows.
    auto refuse_elsewhere = com::handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            // The host decides each navigation. The same handler covers both the main frame and
            // sub-frames.
            if (!host_->allow_navigation(com::take(uri))) args->put_Cancel(TRUE);
            return S_OK;
        });
    view_->add_NavigationStarting(refuse_elsewhere.get(), &token);
    view_->add_FrameNavigationStarting(refuse_elsewhere.get(), &token);
    view_->add_NewWindowRequested(
        com::handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                LPWSTR uri = nullptr;
                args->get_Uri(&uri);
                // Handled without a new view: nothing opens.
                if (!host_->allow_new_window(com::take(uri))) args->put_Handled(TRUE);
                return S_OK;
            })
            .get(),
        &token);
    view_->add_ContentLoading(com::handler<ICoreWebView2ContentLoadingEventHandler>(
                                  IID_ICoreWebView2ContentLoadingEventHandler,
                                  [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                                      // page_ is raised before the host hears of the new page, so
                                      // no answer to a call from the previous page is posted after
                                      // this point.
                                      ++page_;
                                      host_->page_committed();
                                      return S_OK;
                                  })
                                  .get(),
                              &token);
    // The page's window.close() closes the window.
    view_->add_WindowCloseRequested(com::handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                                        IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                        [this](ICoreWebView2*, IUnknown*) -> HRESULT {
                                            // Posting WM_CLOSE lets the default handling destroy
                                            // the window, which leads to WM_DESTROY and
                                            // window_closed.
                                            if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
                                            return S_OK;
                                        })
                                        .get(),
                                    &token);
    view_->add_ProcessFailed(
        com::handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2* view, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                args->get_ProcessFailedKind(&kind);
                // When the browser process is gone, the view cannot recover, so the window closes.
                // A dead or unresponsive renderer is reloaded instead.
                if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                    log::error(kTarget, "the web view's browser process ended; closing the window");
                    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
                } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                           kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                    log::error(kTarget, fmt::format("the web process ended ({}); reloading", static_cast<int>(kind)));
                    view->Reload();
                } else {
                    log::warn(kTarget, fmt::format("a web view process failed ({})", static_cast<int>(kind)));
                }
                return S_OK;
            })
            .get(),
        &token);
}

std::expected<void, std::string> WebView2Backend::open(const WindowSetup& setup, BackendHost& host) {
    // host_ is set first because window messages during creation, WM_DESTROY included, may reach
    // it.
    host_ = &host;
    // The window must exist first, since it is the view's parent. The view must exist before
    // wire_view registers its handlers.
    if (auto made = make_window(setup); !made) return made;
    if (auto made = make_view(setup); !made) return made;
    wire_view(setup);
    controller_->put_IsVisible(TRUE);
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    // Sets the view's bounds even when showing the window sent no WM_SIZE after the controller
    // existed.
    fit_view();
    return {};
}

void WebView2Backend::load(const std::string& address) {
    // Before the view exists, or after the window is destroyed, this does nothing.
    if (view_) view_->Navigate(wide(address).c_str());
}

int WebView2Backend::run() {
    MSG msg;
    // If quitting_ was already set during make_view, the loop is skipped and that exit code is
    // returned.
    while (!quitting_) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            exit_code_ = static_cast<int>(msg.wParam);
            break;
        }
        if (got < 0) {
            log::error(kTarget, fmt::format("the window's event loop failed: {}",
                                            hresult_text(HRESULT_FROM_WIN32(GetLastError()))));
            return 1;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return exit_code_;
}

void WebView2Backend::quit(int code) {
    // Only the first call counts. Later codes are ignored.
    if (quitting_) return;
    exit_code_ = code;
    quitting_ = true;
    PostQuitMessage(code);
}

void WebView2Backend::post(std::function<void()> fn) {
    // The pointer travels in lParam. When posting fails, nothing will ever receive it, so it is
    // freed here.
    auto* boxed = new std::function<void()>(std::move(fn));
    if (!PostMessageW(pump_, kRunPosted, 0, reinterpret_cast<LPARAM>(boxed))) delete boxed;
}

void WebView2Backend::evaluate(const std::string& script, std::function<void(std::string why)> failed) {
    if (!view_) return;
    // Without a callback, the script runs and its result is ignored.
    if (!failed) {
        view_->ExecuteScript(wide(script).c_str(), nullptr);
        return;
    }
    // The script runs inside a function that gives back why it threw; otherwise its result is null.
    std::wstring guarded = L"(() => { try {\n" + wide(script) +
                           L"\n} catch (e) { return String(e && e.message !== undefined ? e.message : e) || \"the script failed\"; } return null; })()";
    view_->ExecuteScript(guarded.c_str(),
                         com::handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                             IID_ICoreWebView2ExecuteScriptCompletedHandler,
                             [failed = std::move(failed)](HRESULT hr, LPCWSTR result) -> HRESULT {
                                 if (FAILED(hr)) {
                                     failed(hresult_text(hr));
                                     return S_OK;
                                 }
                                 std::string json = result ? narrow(result) : "null";
                                 if (json == "null") return S_OK;
                                 // The result arrives as JSON. For example, throw new Error("bad")
                                 // yields "\"bad\"", which parses to the string bad. A non-string
                                 // result is passed on as raw JSON text.
                                 auto parsed = nlohmann::json::parse(json, nullptr, false);
                                 failed(parsed.is_string() ? parsed.get<std::string>() : json);
                                 return S_OK;
                             })
                             .get());
}

// ---- the app scheme and the messages --------------------------------------------------------

void WebView2Backend::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Ptr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    const std::string address = com::take(uri);
    // Whatever the host cannot serve becomes a 404 carrying the host's error text as plain text.
    auto page = host_->serve(address);
    int status = 200;
    std::string body, headers;
    const wchar_t* reason = L"OK";
    if (page) {
        status = page->status;
        body = std::move(page->body);
        // Headers are joined as "Name: value" lines ending in CRLF, the form the response call
        // takes.
        for (auto& [name, value] : page->headers) headers += name + ": " + value + "\r\n";
    } else {
        status = 404;
        reason = L"Not Found";
        body = page.error();
        headers = "Content-Type: text/plain; charset=utf-8\r\n";
    }
    Ptr<IStream> stream = Ptr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    Ptr<ICoreWebView2WebResourceResponse> response;
    // When no stream or response can be made, no response is set on the request and the failure is
    // only logged.
    if (!stream || FAILED(environment_->CreateWebResourceResponse(stream.get(), status, reason, wide(headers).c_str(),
                                                                  response.put()))) {
        log::error(kTarget, fmt::format("could not answer {}", address));
        return;
    }
    args->put_Response(response.get());
}

void WebView2Backend::receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw = nullptr;
    // Only a posted string is the channel's message.
    if (FAILED(args->TryGetWebMessageAsString(&raw)) || !raw) return;
    std::string text = com::take(raw);
    LPWSTR source = nullptr;
    args->get_Source(&source);
    const std::string page = com::take(source);
    const auto space = text.find(' ');
    std::uint64_t number = 0;
    // The number is 1 to 16 decimal digits before the first space, which keeps it within 64 bits.
    // For example, "12 open" gives number 12, and the host receives "open".
    bool numbered = space != std::string::npos && space > 0 && space <= 16;
    for (std::size_t i = 0; numbered && i < space; ++i) {
        if (text[i] < '0' || text[i] > '9') numbered = false;
        else number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (!numbered) {
        log::warn(kTarget, fmt::format("dropped a message from {} that the bridge did not write", page));
        return;
    }
    // Captures the page count at the time of the call, so the callback can tell whether the same
    // page is still showing.
    const std::uint64_t sent_on = page_;
    host_->receive(std::string_view(text).substr(space + 1), page, true,
                   [this, sent_on, number](bool ok, std::string answer) {
                       // The page that made the call has gone: its numbers mean nothing to the next one.
                       if (!view_ || sent_on != page_) return;
                       // Answers take the form the channel script reads. For example, call 12
                       // answered ok with "x" becomes "12 1x", and an error becomes "12 0x".
                       std::string reply = fmt::format("{} {}", number, ok ? '1' : '0');
                       reply += answer;
                       view_->PostWebMessageAsString(wide(reply).c_str());
                   });
}

}  // namespace

std::expected<std::unique_ptr<Backend>, std::string> make_backend() {
    // Sizes are the window's own pixels on every display.
    using SetAwareness = BOOL(WINAPI*)(HANDLE);
    // Looked up at run time, so on a system without this function the step is skipped.
    if (auto aware = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext"))))
        aware(reinterpret_cast<HANDLE>(-4) /* per monitor, version 2 */);
    // A single-threaded apartment on this thread, which creates the window and view and runs their
    // loop. Every failure path below calls CoUninitialize to undo it.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return std::unexpected(fmt::format("COM could not start: {}", hresult_text(com)));

    const auto loader_path = program_dir() / L"WebView2Loader.dll";
    // The loader is looked for beside the program only, and its own dependencies are searched from
    // that folder.
    HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader) {
        std::string why = fmt::format("the WebView2 loader {} could not be loaded: {}", narrow(loader_path.wstring()),
                                      hresult_text(HRESULT_FROM_WIN32(GetLastError())));
        CoUninitialize();
        return std::unexpected(report_runtime_missing(why));
    }
    auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    auto version = reinterpret_cast<BrowserVersion>(
        reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!create || !version) {
        CoUninitialize();
        return std::unexpected(report_runtime_missing("the WebView2 loader lacks its entry points"));
    }
    LPWSTR found = nullptr;
    // Asking for the runtime's version detects a missing runtime before any window is made.
    HRESULT hr = version(nullptr, &found);
    std::string runtime = com::take(found);
    if (FAILED(hr) || runtime.empty()) {
        CoUninitialize();
        return std::unexpected(report_runtime_missing(FAILED(hr) ? hresult_text(hr) : "no version found"));
    }
    log::info(kTarget, fmt::format("WebView2 runtime {}", runtime));

    WNDCLASSW wc{};
    wc.lpfnWndProc = WebView2Backend::pump_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kPumpClass;
    RegisterClassW(&wc);
    // A message-only window (HWND_MESSAGE) that is never shown and only receives functions sent by
    // post().
    HWND pump = CreateWindowExW(0, kPumpClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!pump) {
        CoUninitialize();
        return std::unexpected(fmt::format("the window could not be created: {}",
                                           hresult_text(HRESULT_FROM_WIN32(GetLastError()))));
    }
    return std::unique_ptr<Backend>(new WebView2Backend(loader, create, pump));
}

}  // namespace parlova::host
