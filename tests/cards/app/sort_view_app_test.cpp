// The sort view in the real program: words picked on the watch page go to the AnkiConnect stand-in
// with their clips, turn done, and a send without Anki says so. Driven through WebKitWebDriver with
// real pointer moves and key presses; every wait polls with a generous deadline, since the machine
// may be busy.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "app_session.h"
#include "cards/media.h"
#include "cards/standin.h"
#include "dict/fixture_pack.h"
#include "support/file_text.h"

namespace fs = std::filesystem;
using parlova::Json;
using parlova::testing::AppSession;

namespace {

constexpr const char* kId = "S0rtV1ew_-x";
constexpr auto kDeadline = std::chrono::seconds(90);

std::string text_of(AppSession& app, const std::string& css) {
    auto v = app.eval_js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                         Json::array({css}));
    return v.is_string() ? v.get<std::string>() : "<none>";
}

std::string classes_of(AppSession& app, const std::string& css) {
    auto v = app.eval_js("const e = document.querySelector(arguments[0]); return e ? e.className : null;",
                         Json::array({css}));
    return v.is_string() ? v.get<std::string>() : "<none>";
}

void click(AppSession& app, const std::string& css) {
    app.eval_js("document.querySelector(arguments[0]).click();", Json::array({css}));
}

// Moves the real pointer onto the element, then presses and releases a key, as the learner does.
void hover_and_press(AppSession& app, const std::string& css, const std::string& key) {
    Json element = app.driver().command("POST", "/element", {{"using", "css selector"}, {"value", css}});
    Json pointer = {{"type", "pointer"},
                    {"id", "mouse"},
                    {"parameters", {{"pointerType", "mouse"}}},
                    {"actions", Json::array({{{"type", "pointerMove"}, {"duration", 0}, {"origin", element}, {"x", 0}, {"y", 0}},
                                             {{"type", "pause"}, {"duration", 100}}})}};
    Json keys = {{"type", "key"},
                 {"id", "keyboard"},
                 {"actions", Json::array({{{"type", "pause"}, {"duration", 0}},
                                          {{"type", "pause"}, {"duration", 100}},
                                          {{"type", "keyDown"}, {"value", key}},
                                          {{"type", "keyUp"}, {"value", key}}})}};
    app.driver().command("POST", "/actions", {{"actions", Json::array({pointer, keys})}});
    app.driver().command("DELETE", "/actions");
}

// Pauses the video, points at the word and presses S until the word shows picked. A press that
// lands while a late autoplay has started the video again is simply repeated; a repeated press on
// a picked word leaves it picked. So is a pointer move the driver refuses: on a loaded 2-core
// machine it once answered "element not interactable" for a word of the first line just after the
// video had started; what the word looked like then is kept for the message.
bool pick_with_s(AppSession& app, const std::string& css, std::string& refused) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    const auto picked = fmt::format("document.querySelector('{}').classList.contains('picked')", css);
    while (std::chrono::steady_clock::now() < deadline) {
        app.eval_js("document.querySelector('video').pause();");
        if (!app.eventually("document.querySelector('video').paused", std::chrono::seconds(10))) continue;
        try {
            hover_and_press(app, css, "s");
        } catch (const std::exception& e) {
            refused += fmt::format("{} (the word: {}); ", e.what(),
                                   app.eval_js("const w = document.querySelector(arguments[0]); if (!w) return 'gone';"
                                               "const r = w.getBoundingClientRect();"
                                               "return `${w.isConnected ? 'in the page' : 'detached'}, ${r.x},${r.y} ${r.width}x${r.height}`;",
                                               Json::array({css}))
                                       .dump());
            continue;
        }
        if (app.eventually(picked, std::chrono::seconds(5))) return true;
    }
    return false;
}

// Saves the view once two more frames are painted, so the picture shows the state just checked.
void shoot(AppSession& app, const std::string& name) {
    app.eval_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
    const fs::path dir = fs::path(PARLOVA_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    app.screenshot(dir / (name + ".png"));
}

std::vector<Json> added_notes(const parlova::testing::AnkiStandIn& anki) {
    std::vector<Json> notes;
    for (auto& r : anki.requests())
        if (r["action"] == "addNote") notes.push_back(r["params"]["note"]);
    return notes;
}

const std::string kBubble = ".sort .bubble .en";
// Word `at` of a transcript line, and a sort card's word button by its core form.
std::string watch_word(int line, int at) { return fmt::format(".transcript .line[data-i=\"{}\"] .w[data-j=\"{}\"]", line, at); }
std::string sort_word(int line, std::string_view word) {
    return fmt::format(".sort .card[data-line=\"{}\"] .tok[data-word=\"{}\"]", line, word);
}

}  // namespace

TEST(SortViewInTheApp, PicksFromTheWatchPageReachAnkiWithTheirClipsTurnDoneAndAMissingAnkiIsExplained) {
    AppSession app;
    parlova::dict_fixture::write_pack(app.data_dir() / "packs" / "en-zh.sqlite",
                                      {{"market", "\u02C8m\u0251\u02D0k\u026At", "n. \u5E02\u573A", "a place to buy things", "", ""},
                                       {"bread", "bred", "n. \u9762\u5305", "a food made of flour", "", ""},
                                       {"fresh", "fre\u0283", "a. \u65B0\u9C9C\u7684", "newly made", "", ""}});
    const auto folder = app.library_dir() / kId;
    fs::create_directories(folder);
    std::ofstream(folder / (std::string(kId) + ".en-orig.json3"))
        << R"({"events":[{"tStartMs":500,"dDurationMs":1500,"segs":[{"utf8":"The"},{"utf8":" market","tOffsetMs":400},)"
           R"({"utf8":" opens.","tOffsetMs":900}]},{"tStartMs":2500,"dDurationMs":1500,"segs":[{"utf8":"Fresh"},)"
           R"({"utf8":" bread","tOffsetMs":300},{"utf8":" sells","tOffsetMs":600},{"utf8":" out.","tOffsetMs":1000}]}]})";
    parlova::testing::make_test_video(folder / (std::string(kId) + ".mp4"), 5);

    parlova::testing::AnkiStandIn anki;
    app.start();
    app.driver().navigate(fmt::format("app://localhost/watch?id={}", kId));
    ASSERT_TRUE(app.eventually("document.querySelectorAll('.transcript .line').length === 2"))
        << text_of(app, "main") << "\n" << app.output();

    // The page starts the video by itself once it has loaded; picking needs it paused. A video that
    // never starts is fine too, so the wait is only a head start for the picks below.
    (void)app.eventually("(() => { const v = document.querySelector('video'); return !v.paused || v.ended || v.error; })()",
                     std::chrono::seconds(20));

    // S on the hovered word picks it and flags its line, on two lines.
    for (auto [line, at, word] : {std::tuple{0, 1, "market"}, std::tuple{1, 1, "bread"}}) {
        const auto css = watch_word(line, at);
        std::string refused;
        EXPECT_TRUE(pick_with_s(app, css, refused))
            << word << ": " << classes_of(app, css) << " / " << text_of(app, ".companion .talk") << " / refused: " << refused;
        if (!refused.empty()) std::cerr << "the driver refused a pointer move on " << word << ": " << refused << "\n";
    }
    ASSERT_TRUE(app.eventually("document.querySelectorAll('.transcript .line.flagged').length === 2"));
    EXPECT_EQ(parlova::testing::file_text(folder / "flags.json"), "[0,1]");
    EXPECT_TRUE(app.eventually("document.querySelector('.hb.sort')"));
    shoot(app, "sort-app-watch-picked");

    // The sort view lists both lines; a click on a word button there picks it too.
    click(app, ".hb.sort");
    ASSERT_TRUE(app.eventually("document.querySelectorAll('.sort .card[data-line]').length === 2"));
    EXPECT_EQ(text_of(app, ".sort .card[data-line=\"1\"] .time"), "0:02");
    click(app, sort_word(1, "Fresh"));
    ASSERT_TRUE(app.eventually("document.querySelector('.sort .count').textContent === '3 picked · 已选 3'"));
    EXPECT_EQ(text_of(app, ".sort .send"), "Send 3 cards · 发送 3 张卡片");
    shoot(app, "sort-app-open");

    click(app, ".sort .send");
    ASSERT_TRUE(app.eventually(fmt::format("document.querySelector('{}').textContent === \"Sent 3! They're waiting in Anki.\"", kBubble)))
        << text_of(app, ".sort .bubble") << "\n" << app.output();
    for (auto [line, word] : {std::pair{0, "market"}, std::pair{1, "bread"}, std::pair{1, "Fresh"}})
        EXPECT_NE(classes_of(app, sort_word(line, word)).find("done"), std::string::npos) << word;
    EXPECT_EQ(text_of(app, ".sort .count"), "Nothing picked yet · 还没选词");
    EXPECT_EQ(app.eval_js("return document.querySelector('.sort .send').disabled;"), true);
    EXPECT_EQ(app.eval_js("return localStorage.getItem(arguments[0]);", Json::array({fmt::format("parlova.picks.{}", kId)})),
              "{}");
    shoot(app, "sort-app-sent");

    // The stand-in holds one note per pick, in the order picked, each with its line's clip.
    const auto notes = added_notes(anki);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0]["fields"]["Word"], "market");
    EXPECT_EQ(notes[0]["fields"]["Sentence"], "The <b class=\"w\">market</b> opens.");
    EXPECT_EQ(notes[1]["fields"]["Word"], "bread");
    EXPECT_EQ(notes[2]["fields"]["Word"], "fresh");
    EXPECT_EQ(notes[2]["fields"]["Translation"], "a. \u65B0\u9C9C\u7684");
    for (int line : {0, 1}) {
        const auto clip = folder / "clips" / fmt::format("{}.mp3", line);
        ASSERT_TRUE(fs::exists(clip)) << clip;
        EXPECT_FALSE(parlova::testing::file_text(clip).empty());
        EXPECT_EQ(anki.media(fmt::format("parlova_{}_{}.mp3", kId, line)), parlova::testing::file_text(clip)) << line;
    }

    // With Anki gone, a new pick is not sent and the learner is told to open Anki.
    anki.stop();
    click(app, sort_word(0, "opens"));
    ASSERT_TRUE(app.eventually("document.querySelector('.sort .count').textContent === '1 picked · 已选 1'"));
    click(app, ".sort .send");
    ASSERT_TRUE(app.eventually(fmt::format("document.querySelector('{}').textContent === "
                                            "\"I can't find Anki. Open Anki, then press send again.\"",
                                            kBubble)))
        << text_of(app, ".sort .bubble");
    EXPECT_EQ(text_of(app, ".sort .bubble .zh"), "我找不到 Anki。请先打开 Anki，再点一次发送。");
    EXPECT_NE(classes_of(app, sort_word(0, "opens")).find("picked"), std::string::npos);
    EXPECT_EQ(text_of(app, ".sort .send"), "Send 1 card · 发送 1 张卡片");
    EXPECT_EQ(added_notes(anki).size(), 3u);
    shoot(app, "sort-app-no-anki");
}
