// The watch page in the real program: a fetched video folder (a real H.264 file made with ffmpeg and a
// json3 track) opened at "/watch?id=", played from the host's loopback asset address, with real key and
// pointer input through WebKitWebDriver. Every wait polls the page against a generous deadline, so a
// loaded machine only makes the test slower.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app_session.h"
#include "support/file_text.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using parlova::Json;
using parlova::testing::AppSession;
using parlova::testing::WebDriverError;

namespace {

constexpr const char* kId = "wAtch3Pg_1z";
constexpr auto kDeadline = std::chrono::seconds(45);

// Three lines. Line 0 ends at 3600 ms, so a press in the first second of line 1 (4000 ms) still falls
// within a second of line 0's end, and the flag rule takes line 0.
constexpr const char* kCaptions =
    R"({"events":[)"
    R"({"tStartMs":1000,"dDurationMs":2600,"segs":[{"utf8":"the"},{"utf8":" market","tOffsetMs":400},{"utf8":" opens.","tOffsetMs":900}]},)"
    R"({"tStartMs":4000,"dDurationMs":2500,"segs":[{"utf8":"cats"},{"utf8":" sleep","tOffsetMs":500},{"utf8":" all","tOffsetMs":1000},{"utf8":" day,","tOffsetMs":1500}]},)"
    R"({"tStartMs":7000,"dDurationMs":2000,"segs":[{"utf8":"Bye"},{"utf8":" now.","tOffsetMs":600}]}]})";

// The karaoke state as the page shows it: current line, lit word, spoken words in the current line.
constexpr const char* kShown = R"(
  const cur = document.querySelector('.transcript .line.cur');
  const lit = document.querySelector('.transcript .w.lit');
  return { cur: cur ? Number(cur.dataset.i) : -1, lit: lit ? lit.textContent : '',
           spoken: cur ? cur.querySelectorAll('.w.spoken').length : 0,
           lines: document.querySelectorAll('.transcript .line.cur').length,
           t: Math.round((document.querySelector('video')?.currentTime ?? -1) * 1000) };)";

class WatchPageInTheApp : public ::testing::Test {
protected:
    void SetUp() override { open(kCaptions, 12, 10, 3); }

    // Opens a video of `seconds` at `rate` frames a second with these captions, once all `lines` are in.
    void open(const std::string& captions, int seconds, int rate, int lines) {
        folder_ = app.library_dir() / kId;
        fs::create_directories(folder_);
        std::ofstream(folder_ / (std::string(kId) + ".en-orig.json3")) << captions;
        const auto cmd = fmt::format(
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration={0}:size=160x90:rate={1} -f lavfi -i "
            "sine=duration={0} -c:v libx264 -pix_fmt yuv420p -g 10 -c:a aac -shortest -movflags +faststart '{2}'",
            seconds, rate, (folder_ / (std::string(kId) + ".mp4")).string());
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        app.start();
        app.driver().navigate(fmt::format("app://localhost/watch?id={}", kId));
        ASSERT_TRUE(app.eventually(fmt::format("document.querySelectorAll('.transcript .line').length === {}", lines)))
            << app.eval_js("return document.body.innerText;") << "\n" << app.output();
    }

    // Polls until a file holds exactly `text`; gives what it held last.
    std::string file_becomes(const fs::path& file, const std::string& text) {
        std::string now;
        parlova::testing::wait_until([&] { return (now = parlova::testing::file_text(file)) == text; }, kDeadline,
                                     std::chrono::milliseconds(50));
        return now;
    }

    // One key press as the learner's keyboard sends it, through the driver's input actions.
    void press(const std::string& key) {
        app.driver().command("POST", "/actions",
                             {{"actions", Json::array({{{"type", "key"},
                                                        {"id", "keyboard"},
                                                        {"actions", Json::array({{{"type", "keyDown"}, {"value", key}},
                                                                                 {{"type", "keyUp"}, {"value", key}}})}}})}});
        app.driver().command("DELETE", "/actions");
    }

    // Moves the real pointer onto the middle of the first element matching `selector`.
    void hover(const std::string& selector) {
        auto element = app.driver().command("POST", "/element", {{"using", "css selector"}, {"value", selector}});
        Json move = {{"type", "pointerMove"}, {"duration", 0}, {"origin", element}, {"x", 0}, {"y", 0}};
        app.driver().command("POST", "/actions",
                             {{"actions", Json::array({{{"type", "pointer"},
                                                        {"id", "mouse"},
                                                        {"parameters", {{"pointerType", "mouse"}}},
                                                        {"actions", Json::array({move})}}})}});
    }

    // Points at a word until the page has taken it (its pop-up shows). The transcript may still be
    // scrolling after a seek, and a word that moves away from the pointer is left again, so the
    // pointer moves off and back until the card comes.
    bool point_at(const std::string& selector) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            app.eventually(R"((() => { const t = document.querySelector('.transcript');
                const same = t.scrollTop === window.__lastTop; window.__lastTop = t.scrollTop; return same; })())");
            hover(".line[data-i=\"0\"] .w[data-j=\"0\"]");
            hover(selector);
            if (app.eventually("document.querySelector('.word-popup')", std::chrono::seconds(10))) return true;
        }
        return false;
    }

    // Waits until the video plays by itself (it starts once its metadata loads), then pauses it with Space.
    void play_then_pause() {
        ASSERT_TRUE(app.eventually("(() => { const v = document.querySelector('video'); "
                               "return v && !v.paused && v.currentTime > 0.3; })()"))
            << app.eval_js("const v = document.querySelector('video'); "
                           "return { src: v?.currentSrc, error: v?.error?.code ?? null, state: v?.readyState };");
        press(" ");
        ASSERT_TRUE(app.eventually("document.querySelector('video').paused"));
    }

    // Seeks the element itself, as its own controls would, and waits until the seek is done.
    void seek_video(int ms) {
        app.eval_js("document.querySelector('video').currentTime = arguments[0] / 1000;", Json::array({ms}));
        ASSERT_TRUE(app.eventually(fmt::format("(() => {{ const v = document.querySelector('video'); "
                                           "return !v.seeking && Math.abs(v.currentTime * 1000 - {}) < 60; }})()",
                                           ms)))
            << app.eval_js("return document.querySelector('video').currentTime;");
    }

    // Waits until the page shows this current line and lit word; gives what it showed last.
    Json shows(int line, const std::string& lit) {
        Json shown;
        parlova::testing::wait_until(
            [&] {
                shown = app.eval_js(kShown);
                return shown["cur"] == line && shown["lit"] == lit;
            },
            kDeadline, std::chrono::milliseconds(50));
        return shown;
    }

    // A bubble stays 2.4 s, and on a loaded machine two driver calls can lie further apart than
    // that: the page itself logs each bubble as it appears, and the test reads the log.
    void log_bubbles() {
        app.eval_js(R"(window.__said = [];
          new MutationObserver(() => {
            const en = document.querySelector('.talk .en')?.textContent;
            const quote = document.querySelector('.talk .quote')?.textContent ?? '';
            const last = window.__said.at(-1);
            if (en && (!last || last.en !== en || last.quote !== quote)) window.__said.push({ en, quote });
          }).observe(document.body, { subtree: true, childList: true, characterData: true });)");
    }

    // The last bubble the page showed since log_bubbles: its English line and its quote.
    Json last_bubble() { return app.eval_js("return window.__said?.at(-1) ?? { en: '', quote: '' };"); }

    std::string said() { return last_bubble()["en"].get<std::string>(); }

    // A picture of the page once its running animations (the bubble's fade, the cat's hop) are over
    // and two more frames are painted.
    void shoot(const std::string& name) {
        app.eval_async(R"(const done = arguments[0];
          const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
          const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
          Promise.all(finite.map((a) => a.finished.catch(() => {})))
            .then(frame).then(frame).then(() => done(true));)");
        fs::create_directories(PARLOVA_BINARY_DIR "/screenshots");
        app.screenshot(fs::path(PARLOVA_BINARY_DIR "/screenshots") / name);
    }

    AppSession app;
    fs::path folder_;
};

// Four hundred lines of a quarter of a second ("line" and its number): a seek far along lands on a
// line whose neighbours the page has never laid out, since they were never near the view.
class LongTranscriptInTheApp : public WatchPageInTheApp {
protected:
    static constexpr int kLines = 400;

    void SetUp() override {
        std::string events;
        for (int i = 0; i < kLines; ++i)
            events += fmt::format(R"({}{{"tStartMs":{},"dDurationMs":200,"segs":[{{"utf8":"line"}},{{"utf8":" {}.","tOffsetMs":100}}]}})",
                                  i ? "," : "", i * 250, i);
        open(R"({"events":[)" + events + "]}", kLines / 4 + 2, 2, kLines);
    }
};

}  // namespace

TEST_F(WatchPageInTheApp, TheVideoPlaysFromTheLoopbackAssetAddressAndTheLitWordFollowsItsTime) {
    ASSERT_TRUE(app.eventually("document.querySelector('video').currentSrc !== ''"));
    auto src = app.eval_js("return document.querySelector('video').currentSrc;").get<std::string>();
    EXPECT_TRUE(src.starts_with("http://127.0.0.1:")) << src;
    play_then_pause();

    struct Case {
        int ms;
        int line;
        const char* lit;
        int spoken;
    };
    // Away from every boundary by more than a frame of the 10 fps fixture, so a seek that lands on a
    // frame time still means the same word.
    const Case cases[] = {
        {500, -1, "", 0},          // before the first line: nothing current, nothing lit
        {1650, 0, "market", 1},    // inside a word
        {3800, 0, "", 3},          // in the gap after line 0's end: all spoken, none lit
        {4750, 1, "sleep", 1},     // the next line takes over
        {6200, 1, "day,", 3},      // the last word of a line
        {8000, 2, "now.", 1},
        {1200, 0, "the", 0},       // backwards as well
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        seek_video(c.ms);
        auto shown = shows(c.line, c.lit);
        EXPECT_EQ(shown["cur"], c.line) << shown;
        EXPECT_EQ(shown["lit"], c.lit) << shown;
        EXPECT_EQ(shown["spoken"], c.spoken) << shown;
        EXPECT_LE(shown["lines"].get<int>(), 1) << shown;
        if (c.ms == 4750) shoot("watch-page.png");
    }

    // Playing on by itself lights the later words without any seek from the page.
    // The page watches every frame itself: on a loaded machine the driver's polls could miss the
    // 1.4 s that "now." stays lit.
    seek_video(6800);
    app.eval_js(R"(window.__sawNow = false;
      const watch = () => {
        const cur = document.querySelector('.transcript .line.cur');
        const lit = document.querySelector('.transcript .w.lit');
        if (cur?.dataset.i === '2' && lit?.textContent === 'now.') window.__sawNow = true;
        else requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);)");
    press(" ");
    EXPECT_TRUE(app.eventually("window.__sawNow")) << app.eval_js(kShown);
    EXPECT_FALSE(app.eval_js("return document.querySelector('video').paused && "
                             "document.querySelector('video').currentTime < 9;").get<bool>());
}

TEST_F(WatchPageInTheApp, FFlagsTheLineTheFlagRuleChoosesAndSPicksTheHoveredWordWhilePaused) {
    play_then_pause();
    log_bubbles();
    const auto flags = folder_ / "flags.json";

    // 0.3 s into line 1 the press still means line 0; 1.2 s in it means line 1 itself.
    seek_video(4300);
    ASSERT_EQ(shows(1, "cats")["lit"], "cats");
    press("f");
    EXPECT_EQ(file_becomes(flags, "[0]"), "[0]");
    ASSERT_TRUE(app.eventually("document.querySelector('.line[data-i=\"0\"]').classList.contains('flagged')"));
    EXPECT_EQ(said(), "Flagged! I'll keep it for later.");
    EXPECT_EQ(last_bubble()["quote"], "\u201Cthe market opens.\u201D");

    seek_video(5200);
    ASSERT_EQ(shows(1, "all")["lit"], "all");
    press("f");
    EXPECT_EQ(file_becomes(flags, "[0,1]"), "[0,1]");
    ASSERT_TRUE(app.eventually("document.querySelector('.badge')?.textContent === '\u2691 2'"));

    // S with the pointer on "now." of the unflagged line 2: the pick is stored and its line flagged.
    ASSERT_TRUE(point_at(".line[data-i=\"2\"] .w[data-j=\"1\"]")) << app.eval_js(kShown);
    press("s");
    ASSERT_TRUE(app.eventually("document.querySelector('.line[data-i=\"2\"] .w[data-j=\"1\"]').classList.contains('picked')"))
        << said();
    EXPECT_EQ(said(), "Saved \u201Cnow\u201D for sorting.");
    auto stored = app.eval_js(fmt::format("return localStorage.getItem('parlova.picks.{}');", kId));
    ASSERT_TRUE(stored.is_string()) << stored;
    EXPECT_EQ(Json::parse(stored.get<std::string>()), Json::parse(R"({"2|now":{"line":2,"word":"now","at":1}})"));
    EXPECT_EQ(file_becomes(flags, "[0,1,2]"), "[0,1,2]");
    shoot("watch-page-picked.png");

    // The stored pick and the flags are there again on the next visit.
    app.driver().navigate(fmt::format("app://localhost/watch?id={}", kId));
    ASSERT_TRUE(app.eventually("document.querySelectorAll('.transcript .line.flagged').length === 3 && "
                           "document.querySelector('.line[data-i=\"2\"] .w[data-j=\"1\"]').classList.contains('picked')"))
        << app.eval_js("return document.body.innerText;");
}


TEST_F(LongTranscriptInTheApp, ASeekFarAlongScrollsTheTranscriptToTheNewLine) {
    play_then_pause();
    // Line 350's second word, some five thousand pixels down the transcript.
    seek_video(350 * 250 + 120);
    auto shown = shows(350, "350.");
    ASSERT_EQ(shown["cur"], 350) << shown;
    // Once the transcript is at rest, the line's top sits at 34% of its height (its frame and padding
    // aside), well inside it.
    const char* at_rest = R"((() => {
        const t = document.querySelector('.transcript');
        const same = t.scrollTop === window.__lastTop;
        window.__lastTop = t.scrollTop;
        const box = t.getBoundingClientRect();
        const line = t.querySelector('.line.cur').getBoundingClientRect();
        return same && t.scrollTop > 0 && line.top > box.top && line.bottom < box.bottom &&
               Math.abs(line.top - box.top - 0.34 * t.clientHeight) < 20; })())";
    EXPECT_TRUE(app.eventually(at_rest))
        << app.eval_js(R"(const t = document.querySelector('.transcript');
          return { top: t.scrollTop, height: t.clientHeight, box: t.getBoundingClientRect().top,
                   line: t.querySelector('.line.cur').getBoundingClientRect().top };)");
}
