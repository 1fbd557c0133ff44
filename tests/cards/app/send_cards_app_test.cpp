// The card commands in the real program, called through the page's bridge, with the AnkiConnect
// stand-in on the loopback address and the real ffmpeg beside the program.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "app_session.h"
#include "cards/media.h"
#include "cards/standin.h"
#include "dict/fixture_pack.h"
#include "support/file_text.h"

namespace fs = std::filesystem;

namespace {

// Video id that names the library folder, the caption and video files in it, the picks' videoId
// and the media name sent to Anki.
constexpr const char* kId = "aBcD3fG_1-z";

}  // namespace

TEST(CardCommandsInTheApp, SendCardsMakesNotesWithRealClipsReportsFailuresAndWritesTheJournal) {
    parlova::testing::AppSession app;
    // One dictionary entry for market; its ielts field is why the note is expected to carry the
    // ielts tag.
    parlova::dict_fixture::write_pack(app.data_dir() / "packs" / "en-zh.sqlite",
                                      {{"market", "\u02C8m\u0251\u02D0k\u026At", "n. \u5E02\u573A", "a place to buy things",
                                        "ielts", ""}});
    const auto folder = app.library_dir() / kId;
    fs::create_directories(folder);
    // The first caption line runs from 500 to 2000 ms; with 250 ms margins the clip spans 250 to
    // 2250 ms, which is why its length is expected near 2.0 s.
    std::ofstream(folder / (std::string(kId) + ".en-orig.json3"))
        << R"({"events":[{"tStartMs":500,"dDurationMs":1500,"segs":[{"utf8":"the"},{"utf8":" market","tOffsetMs":400},)"
           R"({"utf8":" opens.","tOffsetMs":900}]},{"tStartMs":2500,"dDurationMs":1000,"segs":[{"utf8":"Bye."}]}]})";
    parlova::testing::make_test_video(folder / (std::string(kId) + ".mp4"), 4);

    parlova::testing::AnkiStandIn anki;
    app.start();

    auto state = app.invoke("anki_state");
    ASSERT_TRUE(state.ok) << state.error << "\n" << app.output();
    EXPECT_EQ(state.value, "ready");

    auto sent = app.invoke("send_cards", fmt::format(R"({{"picks":[{{"videoId":"{0}","line":0,"word":"market","at":1}},)"
                                                     R"({{"videoId":"{0}","line":9,"word":"gone","at":null}}]}})",
                                                     kId));
    ASSERT_TRUE(sent.ok) << sent.error << "\n" << app.output();
    EXPECT_EQ(sent.value["sent"], 1);
    ASSERT_EQ(sent.value["failed"].size(), 1u);
    EXPECT_EQ(sent.value["failed"][0]["index"], 1);
    EXPECT_EQ(sent.value["failed"][0]["word"], "gone");
    EXPECT_EQ(sent.value["failed"][0]["reason"], "that line isn't in the captions");

    parlova::Json note;
    // Keeps the last addNote seen; only one is expected, since the failing pick is not sent.
    for (auto& r : anki.requests())
        if (r["action"] == "addNote") note = r["params"]["note"];
    ASSERT_TRUE(note.is_object());
    EXPECT_EQ(note["fields"]["Sentence"], "the <b class=\"w\">market</b> opens.");
    EXPECT_EQ(note["fields"]["Translation"], "n. \u5E02\u573A");
    EXPECT_EQ(note["tags"], parlova::Json::array({"parlova", "ielts"}));
    const auto clip = folder / "clips" / "0.mp3";
    EXPECT_EQ(anki.media(fmt::format("parlova_{}_0.mp3", kId)), parlova::testing::file_text(clip));
    auto probe = parlova::testing::probe(clip);
    EXPECT_EQ(probe["streams"][0]["channels"], 1);
    EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 2.0, 0.05);

    // The journal is parsed as one JSON value, so it must hold only the record of the one sent
    // pick.
    auto journal = parlova::Json::parse(parlova::testing::file_text(app.data_dir() / "history.jsonl"));
    EXPECT_EQ(journal["kind"], "sent");
    EXPECT_EQ(journal["videoId"], kId);
    EXPECT_EQ(journal["word"], "market");
    EXPECT_TRUE(journal["noteId"].is_number_integer());

    anki.stop();
    // Once the AnkiStandIn stops, anki_state still succeeds but says unreachable, and send_cards
    // refuses even an empty pick list with the open-Anki message.
    auto gone = app.invoke("anki_state");
    ASSERT_TRUE(gone.ok) << gone.error;
    EXPECT_EQ(gone.value, "unreachable");
    auto refused = app.invoke("send_cards", R"({"picks":[]})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "Anki isn't open (or AnkiConnect isn't installed). Open Anki, then try again.");
}
