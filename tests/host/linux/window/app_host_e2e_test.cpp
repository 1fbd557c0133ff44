// The real program in its window, driven through WebKitWebDriver: the window, the stored pages,
// the script bridge with its access rules, events, the asset protocol and web storage.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <thread>

#include "app_session.h"
#include "support/file_text.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using parlova::Json;
using parlova::testing::AppSession;
using parlova::testing::file_text;
using parlova::testing::wait_until;

namespace {

// Returns everything the command wrote to stdout, read in 4096-byte chunks until fread returns 0.
// If popen fails, the result is empty, and stderr is never captured.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// A short H.264 + AAC clip made with the real ffmpeg.
void make_video(const fs::path& out) {
    // ffmpeg does not create folders, so the parent must exist before it writes.
    fs::create_directories(out.parent_path());
    auto cmd = fmt::format(
        "ffmpeg -v error -y -f lavfi -i testsrc=duration=6:size=160x120:rate=15 -f lavfi -i "
        "sine=duration=6 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest -movflags +faststart '{}'",
        out.string());
    // A nonzero exit from the shell ends the test here instead of leaving it to play a missing
    // file.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Plays the address, seeks to 4 s and reports what the media element saw.
constexpr const char* kPlayAndSeek = R"(
  const [src, done] = arguments;
  const v = document.createElement('video');
  let played = false;
  v.addEventListener('error', () => done({ error: v.error ? v.error.code : -1 }));
  v.addEventListener('loadedmetadata', () => {
    v.play().then(() => { played = true; v.currentTime = 4; }, (e) => done({ refused: String(e) }));
  });
  v.addEventListener('seeked', () => done({ played, duration: v.duration, time: v.currentTime }));
  v.src = src;
  document.body.appendChild(v);
)";

// Each test gets a freshly started program. Tests that need a restart build their own session
// instead.
class AppHost : public ::testing::Test {
protected:
    void SetUp() override { app.start(); }
    AppSession app;
};

TEST_F(AppHost, TheMainWindowIsTitledParlovaAt960By680AndStopsShrinkingAt640By480) {
    auto rect = app.driver().window_rect();
    EXPECT_EQ(rect["width"], 960);
    EXPECT_EQ(rect["height"], 680);
    EXPECT_EQ(app.driver().title(), "Parlova");

    // The toplevel's own title, as the window system sees it.
    auto tree = run("xwininfo -root -tree 2>/dev/null");
    // Checked only when xwininfo printed something. The line must show the window's name, its
    // class pair and its 960x680 size.
    if (!tree.empty()) EXPECT_NE(tree.find("\"Parlova\": (\"parlova\" \"Parlova\")  960x680"), std::string::npos) << tree;

    fs::create_directories(PARLOVA_BINARY_DIR "/screenshots");
    app.screenshot(PARLOVA_BINARY_DIR "/screenshots/main-window.png");

    // The page's resize event marks the request as handled; the size is read after it.
    app.eval_js("window.__resized = false; addEventListener('resize', () => { window.__resized = true; }); return null;");
    // The request is 300x200, below the minimum, so the window should stop at 640x480.
    app.driver().set_window_rect(300, 200);
    // The rect is read only after the page has seen the resize, because earlier reads could still
    // return the old size.
    ASSERT_TRUE(app.eventually("window.__resized === true"));
    rect = app.driver().window_rect();
    EXPECT_EQ(rect["width"], 640);
    EXPECT_EQ(rect["height"], 480);
}

TEST_F(AppHost, AReloadAtTheWatchAddressServesTheShellAndTheRouterShowsTheWatchPage) {
    // Loading a deep address directly stands in for a reload there: the host must serve the shell,
    // and the client router must pick the page.
    app.driver().navigate("app://localhost/watch?id=x");
    ASSERT_TRUE(app.eventually("location.pathname === '/watch' && document.readyState === 'complete' "
                                "&& document.querySelector('main')"))
        << app.eval_js("return location.href;");
    EXPECT_EQ(app.eval_js("return location.pathname + location.search;"), "/watch?id=x");
    EXPECT_EQ(app.driver().title(), "Parlova");
    auto text = app.eval_js("return document.body.innerText;").get<std::string>();
    // The watch route rendered, not the router's fallback.
    EXPECT_EQ(text.find("Not Found"), std::string::npos) << text;

    // The same shell on a path no route knows: the router, not the host, says so.
    app.driver().navigate("app://localhost/no/such/page");
    EXPECT_TRUE(app.eventually("document.body.innerText.includes('Not Found')"));
}

// The first fetch is the root document and every later one is a module script found in the page.
// Each must answer 200 with its exact media type, and the page must count as a secure context.
TEST_F(AppHost, PageScriptsLoadAsModulesWithTheirMediaTypes) {
    auto r = app.eval_js(R"(
      const scripts = [...document.querySelectorAll('link[rel=modulepreload], script[type=module][src]')]
        .map((e) => e.href || e.src);
      return Promise.all(['/', ...scripts].map((u) => fetch(u).then((res) => [res.status, res.headers.get('content-type')])));)");
    ASSERT_TRUE(r.is_array());
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0], Json::array({200, "text/html"}));
    for (std::size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i], Json::array({200, "text/javascript"}));
    EXPECT_EQ(app.eval_js("return window.isSecureContext;"), true);
}

TEST_F(AppHost, CommandCallsReachTheDispatcherAndOtherNamesAreNotFound) {
    // The command exists, but it may answer either false or "not available yet" depending on the
    // program's state, so both are accepted.
    auto known = app.invoke("downloading");
    if (known.ok) EXPECT_EQ(known.value, false);
    else EXPECT_EQ(known.error, "not available yet");

    // Names are matched exactly: a different case, an extra suffix, the empty name and a plug-in
    // style name all fall through to "not found".
    for (const char* name : {"nope", "Downloading", "downloadingx", "", "plugin:event|listen"}) {
        auto r = app.invoke(name);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.error, fmt::format("command {} not found", name));
    }
}

TEST_F(AppHost, PlugInCommandsAreRefusedToPages) {
    // Names with a plug-in prefix are refused by the window's access rules even when they carry
    // arguments, and the message names the window.
    for (const char* name : {"child_process.spawn", "child_process.execute", "child_process.open",
                             "child_process.kill", "child_process.stdin_write", "opener.open_path",
                             "opener.open_url", "opener.reveal_item_in_dir", "updater.check",
                             "updater.download", "updater.install", "updater.download_and_install",
                             "event.something_else"}) {
        auto r = app.invoke(name, R"({"path": "/"})");
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.error, fmt::format("command {} is not allowed for the window main", name));
    }
}

TEST_F(AppHost, OnlyTheBridgeItselfMayCallAndTheAppNeverLeavesItsOrigin) {
    // Posting straight to the message handler skips the bridge script, and the host rejects it
    // with a message of its own.
    auto raw = app.eval_js(R"(
      return window.webkit.messageHandlers.parlova.postMessage({ cmd: 'downloading', args: {} })
        .then(() => 'answered', (e) => e.message);)");
    EXPECT_EQ(raw, "the call did not come through the app's bridge");

    EXPECT_EQ(app.eval_js("return window.open('app://localhost/') === null;"), true);
    // Port 2 on loopback is only a target off the app's origin; nothing is expected to answer
    // there.
    app.eval_js("location.href = 'http://127.0.0.1:2/elsewhere'; return null;");
    // The host's warning marks the navigation as decided; the page is read after it.
    const auto log = app.log_dir() / "parlova.log";
    // The log line is the only sign that the host has decided the navigation, so the origin is
    // checked only after it appears.
    EXPECT_TRUE(wait_until([&] {
        return file_text(log).find("refused a navigation to http://127.0.0.1:2/elsewhere") != std::string::npos;
    })) << file_text(log);
    EXPECT_EQ(app.eval_js("return location.origin;"), "app://localhost");
    EXPECT_EQ(app.eval_js("return typeof window.__PARLOVA__.invoke;"), "function");
}

TEST_F(AppHost, EventsReachListenersInOrderUntilTheyUnlisten) {
    // The capture is set up before emitting, so the first emit cannot be missed.
    app.capture("download");
    app.eval_js(R"(
      return Promise.all([1, 2, 3].map((n) => window.__PARLOVA__.emit('download', { kind: 'progress', n })))
        .then(() => window.__PARLOVA__.emitTo('main', 'download', { kind: 'done' }))
        .then(() => window.__PARLOVA__.emitTo('elsewhere', 'download', { kind: 'lost' }))
        .then(() => window.__PARLOVA__.emit('update', '9.9.9'));)");
    // Exactly four events arrive: emitTo another window and the "update" event do not reach the
    // "download" capture.
    auto got = app.wait_for_events("download", 4);
    // Compared as plain JSON: key order is the page's business.
    EXPECT_EQ(nlohmann::json::parse(got.dump()),
              nlohmann::json::parse(R"([{"kind":"progress","n":1},{"kind":"progress","n":2},
                                        {"kind":"progress","n":3},{"kind":"done"}])"));

    // The first emit happens while the listener is attached and the second after unlisten. The 200
    // ms wait gives a late second delivery time to show before the result is taken.
    auto after = app.eval_async(R"(
      const done = arguments[0];
      const seen = [];
      window.__PARLOVA__.listen('update', (p) => seen.push(p)).then(async (id) => {
        await window.__PARLOVA__.emit('update', 'first');
        await window.__PARLOVA__.unlisten('update', id);
        await window.__PARLOVA__.emit('update', 'second');
        setTimeout(() => done(seen), 200);
      });)");
    EXPECT_EQ(after, Json::array({"first"}));

    auto bad = app.eval_js("return window.__PARLOVA__.listen('bad name!', () => {}).then(() => 'ok', (e) => e);");
    // Space and "!" are outside the allowed characters, so listen rejects the name with this
    // message.
    EXPECT_EQ(bad, "invalid event name `bad name!`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed");
}

TEST_F(AppHost, AVideoInTheLibraryPlaysAndSeeksThroughItsAssetAddress) {
    // The file sits two folders deep inside the library, to show depth does not matter to the
    // asset address.
    const fs::path video = app.library_dir() / "abcdefghijk" / "nested" / "abcdefghijk.mp4";
    make_video(video);
    auto src = app.eval_js("return window.__PARLOVA__.assetUrl(arguments[0]);", Json::array({video.string()}));
    ASSERT_TRUE(src.is_string());
    EXPECT_TRUE(src.get<std::string>().starts_with("http://127.0.0.1:")) << src;

    auto r = app.eval_async(kPlayAndSeek, Json::array({src}));
    EXPECT_EQ(r.value("played", false), true) << r.dump();
    // The clip is 6 seconds long; the tolerances allow for how a decoder reports duration and
    // where a seek lands.
    EXPECT_NEAR(r.value("duration", 0.0), 6.0, 0.2) << r.dump();
    EXPECT_NEAR(r.value("time", 0.0), 4.0, 0.5) << r.dump();
}

TEST_F(AppHost, AVideoOutsideTheLibraryIsRefused) {
    // The same kind of file, placed in the home folder beside the library rather than inside it.
    const fs::path video = app.home() / "Elsewhere" / "abcdefghijk.mp4";
    make_video(video);
    auto src = app.eval_js("return window.__PARLOVA__.assetUrl(arguments[0]);", Json::array({video.string()}));
    auto r = app.eval_async(kPlayAndSeek, Json::array({src}));
    EXPECT_EQ(r.value("error", 0), 4) << r.dump();  // MEDIA_ERR_SRC_NOT_SUPPORTED
}

// This test is not a fixture test because it restarts the session. The stored value must come
// back, and the web data must live under the program's data folder.
TEST(AppHostStorage, LocalStorageSurvivesARestart) {
    AppSession app;
    app.start();
    app.eval_js("localStorage.setItem('parlova.keysSeen', '1'); return null;");
    app.restart();
    EXPECT_EQ(app.eval_js("return localStorage.getItem('parlova.keysSeen');"), "1");
    EXPECT_TRUE(fs::exists(app.data_dir() / "webview"));
}

}  // namespace
