#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "cards/media.h"
#include "cards/standin.h"
#include "dict/dict.h"
#include "dict/fixture_pack.h"
#include "support/scratch.h"
#include "host/command.h"
#include "host/runtime.h"
#include "lib/dispatch.h"
#include "support/file_text.h"
#include "support/reply_capture.h"

namespace fs = std::filesystem;

namespace parlova::cards {
namespace {

using testing::AnkiStandIn;
using Actions = std::vector<std::string>;

// The video id names the library folder and every clip and media file, as in parlova_<id>_1.mp3.
constexpr const char* kId = "dQw4w9WgXcQ";
constexpr const char* kUnreachable = "Anki isn't open (or AnkiConnect isn't installed). Open Anki, then try again.";

// One json3 caption event per line text, each 1.5 s long and 2 s apart, words timed evenly.
std::string json3_of(const std::vector<std::string>& lines) {
    Json events = Json::array();
    for (size_t i = 0; i < lines.size(); ++i) {
        Json segs = Json::array();
        std::istringstream words(lines[i]);
        std::string w;
        // n counts the words of a line: the first segment gets offset 0 and no leading space, each
        // later one a space and 200 ms more, so "It went well." gives offsets 0, 200 and 400.
        int n = 0;
        while (words >> w) segs.push_back(Json{{"utf8", n ? " " + w : w}, {"tOffsetMs", n++ * 200}});
        events.push_back(Json{{"tStartMs", 1000 + 2000 * i}, {"dDurationMs", 1500}, {"segs", segs}});
    }
    return Json{{"wireMagic", "pb3"}, {"events", events}}.dump();
}

// A test home with a library, a loaded dictionary pack and a history journal of its own.
class SendCards : public ::testing::Test {
protected:
    void SetUp() override {
        // Host state is process-wide, so each test clears it before installing its own Dict.
        host::reset_states_for_tests();
        host::manage(std::make_shared<dict::Dict>());
        auto pack = home_.root() / "pack.sqlite";
        // "went" is registered as a form of "go", which is how a pick of "went" later gets the
        // Lemma "go"; only "market" carries the ielts tag.
        dict_fixture::write_pack(pack,
                                 {{"market", "\u02C8m\u0251\u02D0k\u026At", "n. \u5E02\u573A", "a place to buy things",
                                   "ielts", ""},
                                  {"go", "g\u0259\u028A", "v. \u53BB", "to move", "", "p:went"},
                                  {"price", "pra\u026As", "n. \u4EF7\u683C", "what it costs", "", ""}},
                                 {{"went", "go"}});
        auto opened = dict::open_pack(pack);
        // An ASSERT here ends the test, so no test body runs without a loaded pack.
        ASSERT_TRUE(opened.has_value()) << opened.error();
        // The command reads the pack from host state, not from the file, so it must be stored
        // there.
        dict::store_pack(host::state<dict::Dict>(), *opened);
    }
    // Clearing again keeps this test's pack and flags out of the next test.
    void TearDown() override { host::reset_states_for_tests(); }

    // A video folder with its captions and, unless told otherwise, a real video.
    fs::path add_video(const std::string& id, const std::vector<std::string>& lines, bool video = true) {
        auto folder = home_.library() / id;
        fs::create_directories(folder);
        // The caption file must be named <id>.en-orig.json3 inside the folder named by the id for
        // the command to find it.
        std::ofstream(folder / (id + ".en-orig.json3")) << json3_of(lines);
        if (video) testing::make_test_video(folder / (id + ".mp4"), 2 * static_cast<int>(lines.size()) + 2);
        return folder;
    }

    // A missing journal yields an empty list, which the duplicate test relies on; a line that
    // isn't JSON throws from parse.
    std::vector<Json> history() const {
        std::vector<Json> out;
        std::ifstream in(home_.root() / ".local/share/com.kelvo.glimt/history.jsonl");
        std::string line;
        while (std::getline(in, line)) out.push_back(Json::parse(line));
        return out;
    }

    // Owns the scratch root and its library folder for this test; the journal path is resolved
    // under it.
    parlova::testing::ScratchHome home_;
};

// "at" is set only when given, so a pick made without it sends no such key at all.
Json pick(const std::string& id, std::uint64_t line, const std::string& word, std::optional<std::uint64_t> at = {}) {
    Json p = Json::object();
    p["videoId"] = id;
    p["line"] = line;
    p["word"] = word;
    if (at) p["at"] = *at;
    return p;
}

// The command as the sort view calls it: (ok, answer text).
std::pair<bool, std::string> call_send_cards(const Json& picks) {
    parlova::testing::ReplyCapture capture;
    // The picks go in as the command's only argument, "picks"; the capture receives the reply on
    // another thread.
    dispatch_command_shim(capture.call("send_cards", Json{{"picks", picks}}.dump()));
    // Each pick costs an ffmpeg run: a generous limit for a loaded machine.
    const auto answer = capture.wait(std::chrono::minutes(4));
    // When ok is false, text is the error message the command ended with, and the tests compare it
    // verbatim.
    return {answer.ok, answer.text};
}

// A failed call is recorded as a non-fatal failure and yields an empty Json, so the test still
// reports its remaining expectations.
Json sent_result(const Json& picks) {
    auto [ok, text] = call_send_cards(picks);
    EXPECT_TRUE(ok) << text;
    return ok ? Json::parse(text) : Json();
}

std::vector<Json> requests_of(const AnkiStandIn& anki, const std::string& action) {
    std::vector<Json> out;
    for (auto& r : anki.requests())
        if (r["action"] == action) out.push_back(r["params"]);
    return out;
}

TEST_F(SendCards, MakesOneNoteWithItsClipPerPickAndJournalsEach) {
    auto folder = add_video(kId, {"Welcome to the", "Market, the market is", "open today.", "It went well."});
    AnkiStandIn anki;
    auto result = sent_result(Json::array({pick(kId, 1, "Market", 0), pick(kId, 1, "is"), pick(kId, 3, "went")}));
    // The key order and empty failed list are checked through the exact dump text.
    EXPECT_EQ(result.dump(), R"({"sent":3,"failed":[]})");

    auto notes = requests_of(anki, "addNote");
    ASSERT_EQ(notes.size(), 3u);
    auto first = notes[0]["note"]["fields"];
    EXPECT_EQ(first["Sentence"], "Welcome to the <b class=\"w\">Market</b>, the market is open today.");
    // The word is stored cleaned and lower-cased, while the sentence keeps its original case.
    EXPECT_EQ(first["Word"], "market");
    EXPECT_EQ(first["Audio"], fmt::format("[sound:parlova_{}_1.mp3]", kId));
    EXPECT_EQ(first["Translation"], "n. \u5E02\u573A");
    // The dictionary's tag for the word is added after the fixed parlova tag.
    EXPECT_EQ(notes[0]["note"]["tags"], Json::array({"parlova", "ielts"}));
    // The span starts with line 0 at 1000 ms.
    EXPECT_NE(first["Source"].get<std::string>().find("&amp;t=1s\">\u25B6 YouTube 0:01<"), std::string::npos);
    EXPECT_EQ(notes[1]["note"]["fields"]["Sentence"], "Welcome to the Market, the market <b class=\"w\">is</b> open today.");
    // "is" is not in the pack, so it gets the no-gloss tag instead of a dictionary tag.
    EXPECT_EQ(notes[1]["note"]["tags"], Json::array({"parlova", "no-gloss"}));
    // The Lemma comes from the pack's form table: "went" resolves to "go".
    EXPECT_EQ(notes[2]["note"]["fields"]["Lemma"], "go");
    EXPECT_EQ(notes[2]["note"]["fields"]["Sentence"], "It <b class=\"w\">went</b> well.");

    // Both picks of line 1 store the one clip; Anki got its bytes.
    auto stores = requests_of(anki, "storeMediaFile");
    // Each pick stores its media, even when the clip file on disk is shared.
    ASSERT_EQ(stores.size(), 3u);
    EXPECT_EQ(stores[0]["path"], (folder / "clips" / "1.mp3").string());
    EXPECT_EQ(stores[1]["path"], stores[0]["path"]);
    EXPECT_EQ(stores[2]["filename"], fmt::format("parlova_{}_3.mp3", kId));
    EXPECT_EQ(anki.media(fmt::format("parlova_{}_1.mp3", kId)), parlova::testing::file_text(folder / "clips" / "1.mp3"));
    EXPECT_FALSE(parlova::testing::file_text(folder / "clips" / "1.mp3").empty());
    // Lines 0-2 from 1000 to 6500 ms, with the margins.
    double duration = std::stod(testing::probe(folder / "clips" / "1.mp3")["format"]["duration"].get<std::string>());
    // The 5.5 s caption span comes out as a 6.0 s clip, so the margins add 0.5 s in all.
    EXPECT_NEAR(duration, 6.0, 0.05);

    auto journal = history();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal[2]["kind"], "sent");
    EXPECT_EQ(journal[2]["videoId"], kId);
    EXPECT_EQ(journal[2]["line"], 3);
    EXPECT_EQ(journal[2]["word"], "went");
    EXPECT_TRUE(journal[2]["noteId"].is_number_integer());
    // The version check comes before any other request.
    EXPECT_EQ(anki.actions().front(), "version");
}

TEST_F(SendCards, ReusesTheClipOfALineOnALaterSend) {
    auto folder = add_video(kId, {"one price.", "two."});
    AnkiStandIn anki;
    EXPECT_EQ(sent_result(Json::array({pick(kId, 0, "one")}))["sent"], 1);
    auto clip = folder / "clips" / "0.mp3";
    // The clip's write time shows whether the second send cut the line again.
    auto before = fs::last_write_time(clip);
    EXPECT_EQ(sent_result(Json::array({pick(kId, 0, "price")}))["sent"], 1);
    EXPECT_EQ(fs::last_write_time(clip), before);
}

TEST_F(SendCards, WithNoPicksStillChecksAndSetsUp) {
    AnkiStandIn anki;
    EXPECT_EQ(sent_result(Json::array()).dump(), R"({"sent":0,"failed":[]})");
    // Even with nothing to send, the call checks the version, finds no note type, creates it and
    // creates the deck, in that order.
    EXPECT_EQ(anki.actions(), (Actions{"version", "modelNames", "createModel", "createDeck"}));
}

TEST_F(SendCards, EndsTheWholeCallWhenThePackOrAnkiIsNotThere) {
    EXPECT_EQ(call_send_cards(Json::array()), std::make_pair(false, std::string(kUnreachable)));
    {
        AnkiStandIn anki({"--stop-after", "version:1"});
        EXPECT_EQ(call_send_cards(Json::array({pick(kId, 0, "x")})), std::make_pair(false, std::string(kUnreachable)));
    }
    {
        AnkiStandIn anki;
        host::state<dict::Dict>().pack.reset();
        // With no pack and a download under way, the call must refuse before contacting Anki, as
        // the empty action list below shows.
        host::state<dict::Dict>().fetching = true;  // a download under way: asking must not start another
        EXPECT_EQ(call_send_cards(Json::array()),
                  std::make_pair(false, std::string("The dictionary is still downloading. Try again in a minute.")));
        host::state<dict::Dict>().fetching = false;
        EXPECT_TRUE(anki.actions().empty());
    }
}

TEST_F(SendCards, RefusesUnreadablePicksBeforeAskingAnything) {
    AnkiStandIn anki;
    // A pick that is not an object fails argument parsing, and the whole parser message is the
    // reply.
    EXPECT_EQ(call_send_cards(Json::array({5})),
              std::make_pair(false, std::string("invalid args `picks` for command `send_cards`: invalid type: integer "
                                                "`5`, expected struct Pick")));
    EXPECT_TRUE(anki.actions().empty());
}

TEST_F(SendCards, ReportsEachPickThatCannotBeFoundWithItsReason) {
    add_video(kId, {"a line.", "another."});
    add_video("noVideo0000", {"words here."}, false);
    fs::create_directories(home_.library() / "noCaptions0");
    AnkiStandIn anki;
    // Seven picks with four kinds of failure; failed keeps pick order, and each entry carries the
    // pick's index in the input.
    auto result = sent_result(Json::array({
        pick("ab/cd", 0, "a"),
        pick("noCaptions0", 0, "b"),
        pick(kId, 2, "c"),
        pick("noCaptions0", 1, "d"),
        pick("noVideo0000", 0, "e"),
        pick("noCaptions0", 0, "f"),
        pick(kId, 1, "another"),
    }));
    EXPECT_EQ(result["sent"], 1);
    auto failed = result["failed"];
    ASSERT_EQ(failed.size(), 6u);
    EXPECT_EQ(failed[0].dump(), R"({"index":0,"word":"a","reason":"not a video id"})");
    // The captions error is read once and expected for all three picks of that folder, at indexes
    // 1, 3 and 5.
    const std::string no_captions = failed[1]["reason"];
    EXPECT_TRUE(no_captions.starts_with("couldn't read the captions: ")) << no_captions;
    EXPECT_EQ(failed[2]["reason"], "that line isn't in the captions");
    EXPECT_EQ(failed[3]["reason"], no_captions);
    EXPECT_EQ(failed[4]["reason"], "the video file isn't in the library");
    EXPECT_EQ(failed[5]["index"], 5);
    EXPECT_EQ(failed[5]["reason"], no_captions);
    // One canAddNotes request covers the whole call; only the last pick got that far.
    EXPECT_EQ(requests_of(anki, "canAddNotes").size(), 1u);
}

TEST_F(SendCards, CallsADuplicateAlreadyInYourDeckBeforeOrAfterCuttingTheClip) {
    auto folder = add_video(kId, {"the market."});
    {
        AnkiStandIn anki({"--notes", "market"});
        auto result = sent_result(Json::array({pick(kId, 0, "market")}));
        EXPECT_EQ(result.dump(), R"({"sent":0,"failed":[{"index":0,"word":"market","reason":"already in your deck"}]})");
        EXPECT_FALSE(fs::exists(folder / "clips" / "0.mp3"));
        EXPECT_EQ(requests_of(anki, "storeMediaFile").size(), 0u);
    }
    {
        // With canAddNotes answering falsely, the duplicate surfaces only when addNote is refused;
        // the reason is the same and nothing is journaled.
        AnkiStandIn anki({"--notes", "market", "--can-add-lies"});
        auto result = sent_result(Json::array({pick(kId, 0, "Market")}));
        EXPECT_EQ(result["failed"][0]["reason"], "already in your deck");
        EXPECT_EQ(requests_of(anki, "addNote").size(), 1u);
        EXPECT_TRUE(history().empty());
    }
}

TEST_F(SendCards, ReportsFfmpegsFailureOnABrokenVideoFile) {
    auto folder = add_video(kId, {"the market."}, false);
    std::ofstream(folder / (std::string(kId) + ".mp4")) << "not a video";
    AnkiStandIn anki;
    auto result = sent_result(Json::array({pick(kId, 0, "market")}));
    const std::string reason = result["failed"][0]["reason"];
    // The reason carries ffmpeg's exit status and output, and no media is stored for a clip that
    // failed.
    EXPECT_TRUE(reason.starts_with("couldn't cut the audio: ffmpeg exited with Some(1): ")) << reason;
    EXPECT_EQ(requests_of(anki, "storeMediaFile").size(), 0u);
}

TEST_F(SendCards, GoesOnWithUnreachableReasonsWhenAnkiClosesMidway) {
    add_video(kId, {"one.", "two.", "three.", "four.", "five."});
    AnkiStandIn anki({"--stop-after", "addNote:2"});
    Json picks = Json::array();
    for (std::uint64_t i = 0; i < 5; ++i) picks.push_back(pick(kId, i, "w" + std::to_string(i)));
    auto result = sent_result(picks);
    EXPECT_EQ(result["sent"], 2);
    ASSERT_EQ(result["failed"].size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result["failed"][i]["index"], i + 2);
        EXPECT_EQ(result["failed"][i]["reason"], kUnreachable);
    }
    EXPECT_EQ(history().size(), 2u);
}

TEST_F(SendCards, PassesAnkisOwnRefusalsOnAsAnkiSaid) {
    add_video(kId, {"the market."});
    {
        // A refusal while setting up the deck ends the whole call, prefixed "Anki said: ".
        AnkiStandIn anki({"--fail", "createDeck:collection is not available"});
        EXPECT_EQ(call_send_cards(Json::array({pick(kId, 0, "market")})),
                  std::make_pair(false, std::string("Anki said: collection is not available")));
    }
    {
        // A refused media store fails only that pick, and its note is never added.
        AnkiStandIn anki({"--fail", "storeMediaFile:[Errno 13] Permission denied"});
        auto result = sent_result(Json::array({pick(kId, 0, "market")}));
        EXPECT_EQ(result["failed"][0]["reason"], "Anki said: [Errno 13] Permission denied");
        EXPECT_EQ(requests_of(anki, "addNote").size(), 0u);
    }
    {
        AnkiStandIn anki({"--fail", "addNote:deck was not found: English (Parlova)"});
        auto result = sent_result(Json::array({pick(kId, 0, "market")}));
        EXPECT_EQ(result["failed"][0]["reason"], "Anki said: deck was not found: English (Parlova)");
    }
}

TEST_F(SendCards, CountsOnlyAnIntegerNoteIdAsAdded) {
    add_video(kId, {"the market."});
    // Null, a string, a float, one past the largest 64-bit integer and an array all count as no
    // note id.
    for (std::string result : {"null", "\"1496198395707\"", "1.5", "9223372036854775808", "[1]"}) {
        AnkiStandIn anki({"--result", "addNote:" + result});
        auto answer = sent_result(Json::array({pick(kId, 0, "market")}));
        EXPECT_EQ(answer["sent"], 0) << result;
        EXPECT_EQ(answer["failed"][0]["reason"], "Anki gave no note id") << result;
    }
    // The largest 64-bit value is accepted and journaled unchanged.
    AnkiStandIn anki({"--result", "addNote:9223372036854775807"});
    EXPECT_EQ(sent_result(Json::array({pick(kId, 0, "market")}))["sent"], 1);
    EXPECT_EQ(history().back()["noteId"], INT64_MAX);
    EXPECT_EQ(history().size(), 1u);
}

}  // namespace
}  // namespace parlova::cards
