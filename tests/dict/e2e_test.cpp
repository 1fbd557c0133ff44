// End to end through the real program's bridge: a fresh start fetches the pack from a loopback
// HTTPS server, then `pack_state`, `lookup` and `ielts_of` answer from it as the pages see them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_session.h"
#include "support/wait.h"
#include "dict/fixture_pack.h"
#include "dict/pack_server.h"
#include "support/file_text.h"

namespace fs = std::filesystem;
using namespace parlova;

namespace {

// Asks `pack_state` until it answers something other than "fetching".
std::string settled_state(parlova::testing::AppSession& app) {
    // The last answer read is what is returned, whether the wait ended on an answer other than
    // "fetching" or not.
    std::string state;
    parlova::testing::wait_until([&] {
        auto r = app.invoke("pack_state");
        // A failed call becomes "error: …", which is not "fetching", so the wait stops at once and
        // the caller's comparison with "ready" prints the bridge's error.
        state = r.ok ? r.value.get<std::string>() : "error: " + r.error;
        return state != "fetching";
    });
    return state;
}

}  // namespace

TEST(DictionaryEndToEnd, AFreshStartFetchesThePackAndAnswersThroughTheBridge) {
    dict_fixture::ScratchDir dir;
    // The served pack gives "hello" a computing line after "\r\n" so the look-up below must drop
    // it, and gives "be" a headword-only row so that the `forms` row "am" → "be" lands on an
    // entry.
    dict_fixture::write_pack(dir.path() / "served.sqlite",
                             {{"hello", "h\u0259\u02C8l\u0259\u028A", "int. \u4F60\u597D\r\n[\u8BA1] x", "a greeting", "zk gk"},
                              {"word", "w\u025C\u02D0d", "n. \u5355\u8BCD", "a unit of language", "cet4 ielts"},
                              {"be"}},
                             {{"am", "be"}});
    dict_fixture::PackServer server;
    server.answer_file(dir.path() / "served.sqlite");

    parlova::testing::AppSession app({.env = {{"PARLOVA_PROBE_PACK_URL", server.url()},
                                     {"PARLOVA_PROBE_CA_FILE", server.ca_file().string()}},
                             .binary = PARLOVA_PACK_PROBE});
    app.start();
    EXPECT_EQ(settled_state(app), "ready") << app.output();
    // One request in all: the fetch happened once and was not repeated while `pack_state` was
    // being asked.
    EXPECT_EQ(server.requests().size(), 1u);
    // The stored pack is the served file byte for byte.
    EXPECT_EQ(parlova::testing::file_text(app.data_dir() / "packs" / "en-zh.sqlite"), parlova::testing::file_text(dir.path() / "served.sqlite"));

    // The curly quotes are stripped while the caller's case stays in `word`; the lemma is the
    // lower-case headword, the "[计]" line is gone, and "zk gk" carries no "ielts" tag, so `ielts`
    // is false.
    auto hello = app.invoke("lookup", R"({"word":"\u2018Hello\u2019"})");
    ASSERT_TRUE(hello.ok) << hello.error;
    // Compared without key order: the key order of the answer is checked in process (lookup_test).
    EXPECT_EQ(nlohmann::json(hello.value),
              nlohmann::json::parse(R"({"word":"Hello","lemma":"hello","phonetic":"həˈləʊ","translation":"int. 你好",)"
                                    R"("definition":"a greeting","ielts":false})"));
    auto am = app.invoke("lookup", R"({"word":"am"})");
    ASSERT_TRUE(am.ok) << am.error;
    EXPECT_EQ(am.value["lemma"], "be");
    // Punctuation alone is a successful call with a null answer, not an error.
    auto none = app.invoke("lookup", R"({"word":"..."})");
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_TRUE(none.value.is_null());
    // A number where text is expected fails the call, and the message names both the argument and
    // the command.
    auto bad = app.invoke("lookup", R"({"word":5})");
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.error.starts_with("invalid args `word` for command `lookup`: ")) << bad.error;

    // "Word" and "word" are answered once each, as sent; "x" has no entry and "hello" is not
    // tagged ielts.
    auto ielts = app.invoke("ielts_of", R"({"words":["Word","word","Word","x","hello"]})");
    ASSERT_TRUE(ielts.ok) << ielts.error;
    EXPECT_EQ(ielts.value.dump(), R"(["Word","word"])");

    const std::string log = parlova::testing::file_text(app.log_dir() / "parlova.log");
    EXPECT_NE(log.find("INFO  glimt_lib::dict] dict: pack ready\n"), std::string::npos) << log;

    // The next start opens the stored pack and downloads nothing.
    app.restart();
    EXPECT_EQ(app.invoke("pack_state").value, "ready");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DictionaryEndToEnd, WithoutAPackLookupAnswersNullAndIeltsOfAnEmptyList) {
    dict_fixture::PackServer server;
    // With a 404 the start still completes: both commands succeed with empty answers, and the log
    // names the URL and the status.
    server.answer(404, "");
    parlova::testing::AppSession app({.env = {{"PARLOVA_PROBE_PACK_URL", server.url()},
                                     {"PARLOVA_PROBE_CA_FILE", server.ca_file().string()}},
                             .binary = PARLOVA_PACK_PROBE});
    app.start();
    auto lookup = app.invoke("lookup", R"({"word":"hello"})");
    ASSERT_TRUE(lookup.ok) << lookup.error;
    EXPECT_TRUE(lookup.value.is_null());
    auto ielts = app.invoke("ielts_of", R"({"words":["hello"]})");
    ASSERT_TRUE(ielts.ok) << ielts.error;
    EXPECT_EQ(ielts.value.dump(), "[]");
    const std::string log = parlova::testing::file_text(app.log_dir() / "parlova.log");
    EXPECT_NE(log.find("dict: pack fetch failed: " + server.url() + ": HTTP 404 Not Found\n"), std::string::npos)
        << log;
}
