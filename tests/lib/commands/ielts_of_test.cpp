// The `ielts_of` command in process: its batch runs on the blocking pool and answers a list.
#include <gtest/gtest.h>

#include "lib/commands/dict_call.h"
#include "lib/dispatch.h"

using namespace parlova;
using dict_fixture::Capture;

// "Word" is answered once, although it was sent twice, and "word" is kept because its letter case
// differs. "x" is left out even though its row also carries "ielts".
TEST(IeltsOfCommand, AnswersTheIeltsWordsAsSentInFirstOccurrenceOrder) {
    dict_fixture::ScratchDir dir;
    dict_fixture::register_dict(dir, {{"word", "", "", "", "ielts"}, {"x", "", "", "", "zk ielts"}});
    struct Case {
        const char* body;
        bool ok;
        const char* text;
    } cases[] = {
        {R"({"words":["Word","word","Word","x"]})", true, R"(["Word","word"])"},
        {R"({"words":[]})", true, "[]"},
        {R"({"words":"word"})", false, nullptr},
        {R"({})", false, "invalid args `words` for command `ielts_of`: command ielts_of missing required key words"},
    };
    // The third case leaves `text` null, so only the shared prefix check below applies to it; the
    // wording of its type error is not pinned.
    for (const auto& c : cases) {
        Capture capture;
        dispatch_command_shim(capture.call("ielts_of", c.body));
        auto answer = capture.wait();
        EXPECT_EQ(answer.ok, c.ok) << c.body;
        if (c.text) EXPECT_EQ(answer.text, c.text) << c.body;
        if (!c.ok) EXPECT_TRUE(answer.text.starts_with("invalid args `words` for command `ielts_of`: ")) << answer.text;
    }
}

// A `Dict` registered without a pack still answers ok, with an empty list rather than an error.
TEST(IeltsOfCommand, AnswersAnEmptyListBeforeThePackIsReady) {
    dict_fixture::ScratchDir dir;
    dict_fixture::register_dict(dir, {}, false);
    Capture capture;
    dispatch_command_shim(capture.call("ielts_of", R"({"words":["word"]})"));
    auto answer = capture.wait();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "[]");
}
