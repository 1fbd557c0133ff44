// The Windows window over WebView2, run under wine with the stand-in loader (WebView2Loader.dll
// built from tests/host/windows/webview2_standin) in the real loader's place. Each test opens the
// host's window through the Builder, as the program does; a thread of the test acts as the page
// through the stand-in once the window is open, and closes the window as a page would.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "asset_table.h"
#include "host/app_host.h"
#include "host/bridge.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/runtime.h"
#include "host/windows/window/runtime_missing.h"
#include "webview2_standin/standin.h"

namespace fs = std::filesystem;
using namespace parlova;
using namespace parlova::host;

namespace {

// Used both as the wait for the backend to become ready and as the default wait in Page::sent, so
// a hung backend makes a test see "none" or skip its actions rather than block forever.
constexpr int kWait = 30000;  // ms; a bound for a hung backend, not a pace

// A function-local static, so the fixture is built once on first use and shared by every test; the
// request test expects exactly these three entries back through the app scheme, and the image
// bytes are given with an explicit length of eight.
const assets::Fixture& site() {
    static assets::Fixture f({{"/index.html", "<!doctype html><title>Parlova</title>shell"},
                              {"/_app/start.js", "export const start = 1;"},
                              {"/skin/sprites/orange.png", std::string("\x89PNG\r\n\x1a\n", 8)}});
    return f;
}

// Reads the whole file as bytes; if the file cannot be opened, the stream yields nothing and the
// icon is an empty string.
std::string icon_png() {
    std::ifstream in(fs::path(PARLOVA_SOURCE_DIR) / "icons" / "32x32.png", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every test builds its window from this same context; the ACL names the window "main", which is
// the name the refusal test expects in its "not allowed for the window main" reply.
Context context() {
    Context c;
    c.assets = site().table();
    c.icon_png = icon_png();
    c.package = {"glimt", {0, 1, 0, "0.1.0"}};
    c.acl = {"main", event_command_names()};
    return c;
}

// The page's side, through the stand-in.
struct Page {
    int post(const std::string& text, const std::string& source = "app://localhost/", bool main_frame = true) {
        return standin_post_message(source.c_str(), main_frame ? 1 : 0, text.c_str());
    }
    // What the backend sent, number `index` from the window's opening: kind and text.
    std::pair<std::string, std::string> sent(int index, int wait_ms = kWait) {
        char kind[16] = {};
        std::string text(1 << 20, '\0');
        int n = standin_output(index, wait_ms, kind, sizeof kind, text.data(), static_cast<int>(text.size()));
        // A timeout yields the kind "none", which tests compare against to prove that nothing more
        // was sent.
        if (n < 0) return {"none", ""};
        text.resize(static_cast<std::size_t>(std::min<int>(n, static_cast<int>(text.size()) - 1)));
        return {kind, text};
    }
    std::map<std::string, std::string> report() {
        std::string text(1 << 20, '\0');
        int n = standin_report(text.data(), static_cast<int>(text.size()));
        text.resize(static_cast<std::size_t>(n));
        std::map<std::string, std::string> lines;
        std::istringstream in(text);
        std::string line, key;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            if (eq != std::string::npos && line.find(' ') > eq) {
                key = line.substr(0, eq);
                lines[key] = line.substr(eq + 1);
            } else if (!key.empty()) {
                lines[key] += "\n" + line;  // a script spans lines
            }
        }
        return lines;
    }
};

// exit_code stays -1 when the window could not be built; calls is filled from the dispatcher's
// thread under the mutex in run_window.
struct Outcome {
    int exit_code = -1;
    std::vector<std::string> calls;  // the names the dispatcher received
};

// Opens the window with a dispatcher that answers every call with {"name": ..., "args": ...} and
// runs `act` as the page once the window is open; the page then closes the window. `before_answer`,
// where given, runs on the dispatcher's thread before each answer.
Outcome run_window(const std::function<void(Page&)>& act,
                   const std::function<void(const Call&)>& before_answer = nullptr) {
    // The mutex, thread and flag are declared outside the inner block so they outlive the builder
    // and app whose handlers capture them by reference.
    Outcome out;
    std::mutex mutex;
    std::thread page;
    std::atomic<bool> acted{false};
    {
        Builder builder;
        builder.plugin(Plugin::ChildProcess).plugin(Plugin::Opener).plugin(Plugin::Updater);
        // Records the name before before_answer runs, so a call that is held still shows up in
        // Outcome::calls.
        builder.invoke_handler([&](Call call) {
            {
                std::lock_guard lock(mutex);
                out.calls.push_back(call.name);
            }
            if (before_answer) before_answer(call);
            // Only a JSON body is echoed back; any other body is answered with an empty Json, so a
            // ping with args {"n":1} is answered as {"name":"ping","args":{"n":1}}.
            Json args = std::holds_alternative<Json>(call.body) ? std::get<Json>(call.body) : Json();
            call.reply.ok(Json{{"name", call.name}, {"args", args}});
            return true;
        });
        builder.setup([&]() -> std::expected<void, std::string> {
            page = std::thread([&] {
                Page p;
                // If the backend never becomes ready, act is skipped, but the page still closes
                // the window so run() returns.
                if (standin_wait_ready(kWait)) act(p);
                acted = true;
                // Raises WindowCloseRequested; the first test expects run() to return 0 when the
                // window closes this way.
                standin_page_close();
            });
            return {};
        });
        auto app = builder.build(context());
        if (!app) {
            ADD_FAILURE() << app.error();
            return out;
        }
        // Blocks on the window's thread until the page thread closes the window.
        out.exit_code = app->run();
    }
    // The join comes after the block, once the app and builder are destroyed; a std::thread that
    // is still joinable when destroyed ends the program.
    if (page.joinable()) page.join();
    // acted is false only if setup never started the page thread.
    EXPECT_TRUE(acted);
    return out;
}

// Builds the bridge's wire form: call(2, "ping") gives 2 {"cmd":"ping","args":{}}. Replies come
// back as the number, a space, 1 or 0 for success or refusal, then the payload.
std::string call(int number, const std::string& name, const std::string& args = "{}") {
    return std::to_string(number) + " {\"cmd\":\"" + name + "\",\"args\":" + args + "}";
}

}  // namespace

TEST(WebView2Window, SetsUpTheViewBeforeItsFirstPageAndClosesWithExitCodeZero) {
    std::map<std::string, std::string> seen;
    auto out = run_window([&](Page& page) { seen = page.report(); });
    EXPECT_EQ(out.exit_code, 0);

    // Media plays without a user gesture, and web storage is in the app's data folder.
    EXPECT_NE(seen["browser_arguments"].find("--autoplay-policy=no-user-gesture-required"), std::string::npos);
    auto data = app_data_dir();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(fs::path(seen["user_data_folder"]), *data / "webview");
    // The app's own scheme, secure, with an authority: pages have the origin app://localhost.
    EXPECT_EQ(seen["scheme.0"], "app;1;1;app://localhost");
    // The filter line begins with its address pattern, which ends at the first ';'.
    EXPECT_EQ(seen["filter.0"].substr(0, seen["filter.0"].find(';')), "app://localhost/*");
    // The bridge script is in place, and its channel is chrome.webview's.
    EXPECT_NE(seen["script.0"].find("window.chrome.webview"), std::string::npos);
    EXPECT_NE(seen["script.0"].find("__PARLOVA__"), std::string::npos);
    EXPECT_EQ(seen["navigation.0"], "allowed app://localhost/");
    EXPECT_EQ(seen["setting.IsScriptEnabled"], "1");
    EXPECT_EQ(seen["setting.IsWebMessageEnabled"], "1");
    EXPECT_EQ(seen["setting.IsZoomControlEnabled"], "0");
#ifdef NDEBUG
    EXPECT_EQ(seen["setting.AreDevToolsEnabled"], "0");
#endif
    // The view fills the window's page area, 960 x 680 at 96 dots per inch.
    EXPECT_EQ(seen["bounds"], "0,0,960,680");
}

TEST(WebView2Window, TheWindowHasItsTitleIconAndSizesAndNeverGetsSmallerThanItsMinimum) {
    struct Seen {
        std::wstring title;
        RECT client{}, shrunk{};
        bool icon = false;
    } seen;
    auto out = run_window([&](Page&) {
        // ASSERT_NE inside the lambda returns only from the lambda; run_window still closes the
        // window.
        HWND window = FindWindowW(L"ParlovaWindow", nullptr);
        ASSERT_NE(window, nullptr);
        wchar_t title[64] = {};
        GetWindowTextW(window, title, 64);
        seen.title = title;
        GetClientRect(window, &seen.client);
        // A nonzero handle from WM_GETICON with ICON_BIG means a large icon was set on the window.
        seen.icon = SendMessageW(window, WM_GETICON, ICON_BIG, 0) != 0;
        // Asked for far less than its minimum, it keeps a page area of 640 x 480.
        SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        GetClientRect(window, &seen.shrunk);
    });
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(seen.title, L"Parlova");
    EXPECT_EQ(seen.client.right - seen.client.left, 960);
    EXPECT_EQ(seen.client.bottom - seen.client.top, 680);
    EXPECT_TRUE(seen.icon);
    EXPECT_EQ(seen.shrunk.right - seen.shrunk.left, 640);
    EXPECT_EQ(seen.shrunk.bottom - seen.shrunk.top, 480);
}

TEST(WebView2Window, TheBridgeScriptIsAddedBeforeTheFirstNavigation) {
    std::string text(1 << 20, '\0');
    run_window([&](Page&) { text.resize(static_cast<std::size_t>(standin_report(text.data(), static_cast<int>(text.size())))); });
    // The leading newline anchors each key at the start of a line, so the key cannot match inside
    // another line's value.
    auto script = text.find("\nscript.0=");
    auto navigation = text.find("\nnavigation.0=");
    ASSERT_NE(script, std::string::npos);
    ASSERT_NE(navigation, std::string::npos);
    EXPECT_LT(script, navigation);
}

TEST(WebView2Window, CallsFromTheAppReachTheDispatcherAndAnswerInCallOrder) {
    std::vector<std::pair<std::string, std::string>> replies;
    auto out = run_window([&](Page& page) {
        // All five calls are posted before any reply is read, so the replies' order shows that
        // answers keep the calls' order.
        for (int i = 1; i <= 5; ++i) EXPECT_EQ(page.post(call(i, "ping", "{\"n\":" + std::to_string(i) + "}")), 1);
        for (int i = 0; i < 5; ++i) replies.push_back(page.sent(i));
    });
    ASSERT_EQ(replies.size(), 5u);
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(replies[i - 1].first, "string");
        EXPECT_EQ(replies[i - 1].second,
                  std::to_string(i) + " 1{\"name\":\"ping\",\"args\":{\"n\":" + std::to_string(i) + "}}");
    }
    EXPECT_EQ(out.calls, std::vector<std::string>(5, "ping"));
}

TEST(WebView2Window, ALargeAnswerIsHandedOverByScriptBeforeItsMarkerReply) {
    // An answer of this size is sent by script first (output 0), followed by a short string reply
    // (output 1) that carries the marker and a token.
    const std::string big(kHeldAnswerBytes, 'x');
    std::pair<std::string, std::string> script, reply;
    run_window([&](Page& page) {
        page.post(call(1, "watch", "{\"s\":\"" + big + "\"}"));
        script = page.sent(0);
        reply = page.sent(1);
    });
    EXPECT_EQ(script.first, "script");
    EXPECT_EQ(reply.first, "string");
    // The comparison covers four characters, "1 1" and the marker, so the token is everything
    // after them.
    ASSERT_EQ(reply.second.substr(0, 4), std::string("1 1") + kHeldAnswerMarker);
    const std::string token = reply.second.substr(4);
    // Run inside the guard that reports a failure of the script.
    EXPECT_NE(script.second.find(held_answer_script(token, "{\"name\":\"watch\",\"args\":{\"s\":\"" + big + "\"}}")),
              std::string::npos);
}

TEST(WebView2Window, AnAnswerForAPageThatHasGoneIsNotHandedToTheNextPage) {
    // The next page numbers its calls from 1 again: the old page's late answer must not settle its call 1.
    std::promise<void> navigated;
    // The slow call is held in the dispatcher until the navigation is done, so its answer can only
    // arrive once the watch page is current.
    std::shared_future<void> released = navigated.get_future().share();
    std::vector<std::pair<std::string, std::string>> sent;
    run_window(
        [&](Page& page) {
            page.post(call(1, "slow"));
            EXPECT_EQ(standin_navigate("app://localhost/watch"), 1);
            navigated.set_value();
            page.post(call(1, "ping"), "app://localhost/watch");
            sent.push_back(page.sent(0));
            // Nothing else follows the new page's answer.
            sent.push_back(page.sent(1, 0));
        },
        [&](const Call& c) {
            if (c.name == "slow") released.wait();
        });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].second, "1 1{\"name\":\"ping\",\"args\":{}}");
    EXPECT_EQ(sent[1].first, "none");
}

TEST(WebView2Window, CallsFromElsewhereAreRefusedAndNeverReachTheDispatcher) {
    struct Case {
        const char* what;
        std::string source;
        bool main_frame;
        std::string text;
        std::string reply;  // empty: nothing comes back
    };
    const std::vector<Case> cases = {
        {"another origin", "https://www.youtube.com/", true, call(1, "ping"),
         "1 0command ping is not allowed on https://www.youtube.com/"},
        {"an origin that only starts like the app's", "app://localhost.example/", true, call(2, "ping"),
         "2 0command ping is not allowed on app://localhost.example/"},
        {"a plug-in command from the app", "app://localhost/", true, call(3, "opener.open_url"),
         "3 0command opener.open_url is not allowed for the window main"},
        {"a message the bridge did not write", "app://localhost/", true, "3 hello",
         "3 0the call did not come through the app's bridge"},
        {"a message without a call number", "app://localhost/", true, "{\"cmd\":\"ping\",\"args\":{}}", ""},
        {"a sub-frame of the app", "app://localhost/", false, call(5, "ping"), ""},
    };
    std::vector<std::string> replies;
    auto out = run_window([&](Page& page) {
        for (auto& c : cases) {
            page.post(c.text, c.source, c.main_frame);
            // A call that is answered at once after each case marks where its answer would be.
            page.post(call(100, "event.unlisten", "{\"event\":\"download\",\"eventId\":1}"));
        }
        // With six cases, four of which get a reply, ten outputs are expected, and output number
        // ten must be "none".
        std::size_t expected = cases.size();
        for (auto& c : cases) expected += c.reply.empty() ? 0 : 1;
        for (std::size_t i = 0; i < expected; ++i) replies.push_back(page.sent(static_cast<int>(i)).second);
        // Anything more would have come before the last marker.
        replies.push_back(page.sent(static_cast<int>(expected), 0).first);
    });
    std::size_t at = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.reply.empty()) {
            ASSERT_LT(at, replies.size());
            EXPECT_EQ(replies[at++], c.reply);
        }
        ASSERT_LT(at, replies.size());
        EXPECT_EQ(replies[at++].substr(0, 5), "100 1");
    }
    ASSERT_LT(at, replies.size());
    EXPECT_EQ(replies[at], "none");
    // The event.unlisten markers are answered without reaching the dispatcher, so the list must
    // stay empty; front() is evaluated only when the check fails, when the list has an entry.
    EXPECT_TRUE(out.calls.empty()) << out.calls.front();
}

TEST(WebView2Window, EventsReachTheListenersOfThePage) {
    std::pair<std::string, std::string> listened, delivered;
    run_window([&](Page& page) {
        page.post(call(1, "event.listen", "{\"event\":\"download\",\"handler\":7}"));
        listened = page.sent(0);
        // Emitted from the page thread; the event arrives as a script built for the listening
        // handler 7.
        emit("download", Json{{"id", "abc"}, {"percent", 50}});
        delivered = page.sent(1);
    });
    // Call 1 succeeds (1) and its payload is the handler number 7.
    EXPECT_EQ(listened.second, "1 17");
    EXPECT_EQ(delivered.first, "script");
    EXPECT_EQ(delivered.second, delivery_script({7}, R"({"id":"abc","percent":50})"));
}

TEST(WebView2Window, OnlyTheAppsOwnPagesAreShownAndNoWindowOpens) {
    struct Case {
        std::string address;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"app://localhost/watch?id=dQw4w9WgXcQ", true},
        {"about:blank", true},
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", false},
        {"http://127.0.0.1:8080/", false},
        {"app://localhost.example/", false},
        {"file:///C:/windows/win.ini", false},
    };
    std::vector<int> allowed, refused_windows;
    run_window([&](Page& page) {
        (void)page;
        // Each navigation runs in the main frame in turn; 1 means the backend allowed it.
        for (auto& c : cases) allowed.push_back(standin_navigate(c.address.c_str()));
        // standin_new_window returns 1 when the backend refused the window, and every address
        // expects that, including the app's own.
        for (auto& c : cases) refused_windows.push_back(standin_new_window(c.address.c_str()));
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].address);
        EXPECT_EQ(allowed[i], cases[i].allowed ? 1 : 0);
        EXPECT_EQ(refused_windows[i], 1);
    }
}

TEST(WebView2Window, TheAppSchemeAnswersWithTheStoredUiAsOnLinux) {
    struct Case {
        std::string address;
        int result;  // what standin_request gives: the body's length, or -1 when not ours
        std::string body;
        std::string type;
    };
    const std::string shell = "<!doctype html><title>Parlova</title>shell";
    // Addresses that name no stored file fall back to the 42-byte shell as text/html; the script
    // is 23 bytes and the image 8.
    const std::vector<Case> cases = {
        {"app://localhost/", static_cast<int>(shell.size()), shell, "text/html"},
        {"app://localhost/watch?id=dQw4w9WgXcQ", static_cast<int>(shell.size()), shell, "text/html"},
        {"app://localhost/no/such/file.js", static_cast<int>(shell.size()), shell, "text/html"},
        {"app://localhost/_app/start.js", 23, "export const start = 1;", "text/javascript"},
        {"app://localhost/skin/sprites/orange.png", 8, std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
        {"https://www.youtube.com/", -1, "", ""},
    };
    struct Seen {
        int result, status;
        std::string headers, body;
    };
    std::vector<Seen> seen;
    run_window([&](Page&) {
        for (auto& c : cases) {
            // s{} zero-initializes status, which is left unchecked when no filter matched.
            Seen s{};
            std::string headers(4096, '\0'), body(1 << 16, '\0');
            s.result = standin_request(c.address.c_str(), &s.status, headers.data(), static_cast<int>(headers.size()),
                                       body.data(), static_cast<int>(body.size()));
            s.headers = headers.c_str();
            if (s.result > 0) s.body = body.substr(0, static_cast<std::size_t>(s.result));
            seen.push_back(s);
        }
    });
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].address);
        EXPECT_EQ(seen[i].result, cases[i].result);
        // For -1 there is no answer, so no status, body or headers are checked.
        if (cases[i].result < 0) continue;
        EXPECT_EQ(seen[i].status, 200);
        EXPECT_EQ(seen[i].body, cases[i].body);
        EXPECT_NE(seen[i].headers.find("Content-Type: " + cases[i].type), std::string::npos) << seen[i].headers;
    }
}

// The message box of a missing runtime, caught as it opens on this thread: its title and text,
// then closed as the learner would close it.
struct BoxWatch {
    // The hook procedure receives no context pointer, so what it catches is kept in static
    // members.
    static inline std::wstring title, text;
    static inline HHOOK hook = nullptr;
    static LRESULT CALLBACK on_cbt(int code, WPARAM wp, LPARAM lp) {
        wchar_t kind[64] = {};
        // Only the dialog itself: once it closes, another window is activated.
        if (code == HCBT_ACTIVATE && GetClassNameW(reinterpret_cast<HWND>(wp), kind, 64) &&
            std::wstring_view(kind) == L"#32770") {
            auto box = reinterpret_cast<HWND>(wp);
            wchar_t buf[2048] = {};
            GetWindowTextW(box, buf, 2048);
            title = buf;
            buf[0] = L'\0';
            GetDlgItemTextW(box, 0xFFFF, buf, 2048);  // the message box's text
            text = buf;
            // Posting rather than sending lets the hook return before the box handles the click,
            // as a press of OK would close it.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        // Passes the event down the hook chain so that activation proceeds as usual.
        return CallNextHookEx(hook, code, wp, lp);
    }
};

TEST(WebView2Window, WithoutTheRuntimeTheLearnerIsToldAndTheLogSaysWhy) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // Including the process ID in the log file's name keeps parallel runs from writing the same
    // file.
    const fs::path log_file = fs::path(dir) / ("parlova-window-log-" + std::to_string(GetCurrentProcessId()));
    log::reset_for_tests();
    auto output = log::Output::open_file(log_file, true);
    ASSERT_TRUE(output.has_value());
    log::install(log::Config{}, *output);

    SetEnvironmentVariableW(L"PARLOVA_WEBVIEW2_STANDIN", L"absent");
    _putenv("PARLOVA_WEBVIEW2_STANDIN=absent");
    // The hook watches only this thread and is installed just around build, since the
    // missing-runtime box opens there.
    BoxWatch::hook = SetWindowsHookExW(WH_CBT, BoxWatch::on_cbt, nullptr, GetCurrentThreadId());
    Builder builder;
    auto app = builder.build(context());
    UnhookWindowsHookEx(BoxWatch::hook);
    // An empty value after '=' removes the variable from the C runtime's copy, and a null value
    // removes it from the Win32 environment.
    _putenv("PARLOVA_WEBVIEW2_STANDIN=");
    SetEnvironmentVariableW(L"PARLOVA_WEBVIEW2_STANDIN", nullptr);
    log::reset_for_tests();

    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error(), "no WebView2 runtime is installed");
    EXPECT_EQ(BoxWatch::title, kRuntimeMissingTitle);
    EXPECT_EQ(BoxWatch::text, kRuntimeMissingText);
    std::ifstream in(log_file);
    std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The logged line names the error and then gives its cause in parentheses.
    EXPECT_NE(logged.find("ERROR parlova_host] no WebView2 runtime is installed ("), std::string::npos) << logged;
    // The stream is closed before the file is removed, since Windows does not delete a file that
    // is still open.
    in.close();
    fs::remove(log_file);
}
