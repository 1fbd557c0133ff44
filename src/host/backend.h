#pragma once
// The window backend: the one interface between the portable host (src/host/window_host.cpp:
// Builder, App::run, the bridge, serving the stored UI, the navigation rules) and a toolkit's window
// with its web view. A backend only makes toolkit calls and plumbs bytes; every rule stays portable.
//
// A system has exactly one backend, made by `make_backend()` in that system's window folder
// (src/host/linux/window/ for GTK + WebKitGTK, src/host/windows/window/ for Win32 + WebView2).
// Adding a backend touches that folder, this interface and one branch of src/host/CMakeLists.txt.
//
// Life of a backend, all on the thread that called `Builder::build` (the window's thread):
//   make_backend()          toolkit initialised, no window yet; post/evaluate may already be called
//   open(window, host)      storage, the app scheme, the view, its policies, the window shown
//   load(url)               once, after the setup hook ran: the app's first page
//   run()                   the event loop, until quit(code); returns that code
//   destructor              after run() returned (or without open() when opening failed)
//
// The window's thread is the thread that runs run(); the toolkit is touched from it only.
//
// The portable host owns the rest: the bridge (host/bridge.h) over post() and evaluate(), the
// bridge script (src/host/bridge.js, given the backend's channel expression), the asset server
// for the library's files, the setup hook, the event sink, exit codes and exit hooks.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/app_host.h"
#include "host/bridge.h"

namespace parlova::host {

// What the window is opened with; the portable host fills it from the build's configuration and
// the context. Sizes are logical pixels (the backend scales them by the display's factor).
struct WindowSetup {
    std::string label;                    // "main": the window's role (its class name, where the system has one)
    std::string title;                    // "Parlova"
    int width = 0, height = 0;            // the size it opens at, centred on the screen
    int min_width = 0, min_height = 0;    // it never gets smaller; no maximum; resizable
    std::optional<std::string> icon_png;  // the window icon, PNG-coded; none: the system's default
    PackageInfo package;                  // name and version (automation sessions report them)
    std::string product_name;             // "Parlova": the application's display name
    std::string binary_name;              // "parlova": the program's name for the desktop
    std::string identifier;               // names the app's folders (caches, where the system has them)

    // Web storage (local storage, databases, cookies) lives here so it survives restarts; never
    // private browsing. No folder (the system gave none): the web view's default storage, and
    // the host has logged why.
    std::optional<std::filesystem::path> storage_dir;
    // Developer tools: on in debug builds only.
    bool developer_tools = false;
    // Media may start, with sound, without a user gesture (the watch page starts its video
    // itself). Always true; the backend must set its web view's autoplay permission accordingly.
    bool autoplay = true;

    // The bridge script. The backend adds it to every page of the app origin, in the top frame
    // only, before any script of the page runs (at document start). It already holds the channel
    // expression of `Backend::channel_script()` and the asset server's address.
    std::string bridge_script;
};

// One stored file of the UI as the app scheme answers it.
struct StoredPage {
    int status = 200;
    std::string body;        // the file's bytes, decompressed; the backend may hand them off without a copy
    std::string media_type;  // from the extension, e.g. "text/html"
    // Every response header, Content-Type included (some toolkits replace their own headers with
    // these). The backend sends them as they stand.
    std::vector<std::pair<std::string, std::string>> headers;
};

// What the portable host offers its backend. The backend calls these on the window's thread only,
// from its toolkit's callbacks; none of them blocks on the user's data.
class BackendHost {
public:
    virtual ~BackendHost() = default;

    // A request of the view on the app scheme; `address` is the request's full address
    // ("app://localhost/watch?v=1"). The path, without query or fragment, is looked up unchanged,
    // then with ".html", then with "/index.html", else "/index.html" is served. Errors (the backend
    // answers them as its toolkit's not-found failure, or a 404 with the text as its body):
    //   "{address} is not an address of the app"     (another origin)
    //   "the stored UI has no /index.html"           (nothing to fall back to; the host checks
    //                                                 for it when it is built)
    //   "stored asset {path} is damaged"             (its stored stream does not decompress)
    virtual std::expected<StoredPage, std::string> serve(std::string_view address) = 0;

    // The view is about to navigate its main frame (or a sub-frame) to `address`: true lets it go
    // (the app origin, and about:blank), false means the backend must cancel the navigation; the
    // host has logged "refused a navigation to {address}". Called for every navigation the
    // toolkit lets a program decide, the first load included.
    virtual bool allow_navigation(std::string_view address) = 0;

    // The page asked for a new window (window.open, a link with a target): always false, and the
    // backend must refuse it (no window, no navigation of the main view). The host has logged
    // "refused a new window for {address}".
    virtual bool allow_new_window(std::string_view address) = 0;

    // One message that the page's channel posted. `page` is the address of the document that posted
    // it where the toolkit says so, else the main view's address when the message arrived.
    // `answer` is called once, later, on the window's thread (never inside this call; never, when
    // the loop ends first):
    // ok with the answer's JSON text, which the backend hands back as the posted message's result
    // (a string, resolving the promise that the channel's post function returned), or not ok with
    // the error text, which rejects that promise with that text. The backend must keep what it needs
    // to answer alive until `answer` runs, and drop it on the window's thread.
    // `main_frame` is false when the toolkit tells that a sub-frame posted it: such a call is
    // refused with "command {name} is not allowed on a sub-frame of {page}".
    virtual void receive(std::string_view message, std::string_view page, bool main_frame, Answer answer) = 0;

    // The main view committed a new page (its first bytes arrived): the old page's listeners go.
    virtual void page_committed() = 0;

    // The window was closed (by the user, by the page's window.close(), by the system); the view is
    // gone. The host quits the loop with exit code 0 from within this call.
    virtual void window_closed() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // A script expression, evaluated once at document start before any page script, giving the
    // channel's post function: called with one string (the message), it returns a promise that
    // resolves with the answer's text (a string) or rejects with the error's text. Where the
    // channel is missing (a page outside the app), the expression gives null and the bridge
    // script installs nothing. The expression takes what it uses before the page can replace it.
    //   WebKit: the reply-taking message handler "parlova"'s postMessage, bound to it.
    virtual std::string channel_script() const = 0;

    // The origin the backend serves the stored UI under; the bridge accepts calls only from pages
    // there and navigations elsewhere are refused. A backend whose web view cannot give the app
    // its own scheme may choose another, plain-http form.
    virtual std::string_view app_origin() const { return kAppOrigin; }

    // Builds the window: web storage in `window.storage_dir`, the app scheme (served by
    // host.serve, registered secure and CORS-enabled where the toolkit asks), the web view
    // (scripts on, full screen off, autoplay, developer tools as set, the bridge script, the
    // channel wired to host.receive), its policies (navigations through host.allow_navigation, new
    // windows through host.allow_new_window, commits to host.page_committed) and the window
    // (title, sizes, icon, the view filling it, closing to host.window_closed), then shows it.
    // Loads nothing. `host` outlives the backend. Errors name what the toolkit could not make,
    // e.g. "the web view could not be created: {reason}"; the host then stops with exit code 101.
    virtual std::expected<void, std::string> open(const WindowSetup& window, BackendHost& host) = 0;

    // Starts loading `address` in the main view. After open() only.
    virtual void load(const std::string& address) = 0;

    // Runs the event loop on the calling thread until quit(); returns the code quit() was given.
    virtual int run() = 0;

    // Ends the loop that run() runs (or the next one, when run() has not started): run() returns
    // `code`. On the window's thread.
    virtual void quit(int code) = 0;

    // The bridge's two primitives (see WindowPrimitives in host/bridge.h).
    // Runs fn later on the window's thread, in posting order, never inside this call. Any thread,
    // from make_backend() on; functions posted after the loop ended are dropped unrun.
    virtual void post(std::function<void()> fn) = 0;
    // Evaluates a script in the main view's current page. Window's thread only; does nothing before
    // open() or once the view is gone. `failed`, where given, runs later on the window's thread with
    // the reason when the script could not run or threw.
    virtual void evaluate(const std::string& script, std::function<void(std::string why)> failed) = 0;
};

// This system's backend, its toolkit initialised on the calling thread (which becomes the
// window's thread). Errors: the toolkit's own reason, e.g. "failed to initialize GTK: no display",
// or "no WebView2 runtime is installed" where the web view's runtime is missing.
std::expected<std::unique_ptr<Backend>, std::string> make_backend();

}  // namespace parlova::host
