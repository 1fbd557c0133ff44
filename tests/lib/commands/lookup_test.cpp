// The `lookup` command in process: a gloss, null for nothing, the host's text for a bad argument.
#include <gtest/gtest.h>

#include "lib/commands/dict_call.h"
#include "lib/dispatch.h"

using namespace parlova;
using dict_fixture::Capture;

TEST(LookupCommand, AnswersTheGlossOrNullAndNeverAnErrorOfItsOwn) {
    dict_fixture::ScratchDir dir;
    dict_fixture::register_dict(dir, {{"cat", "k\u00E6t", "n. \u732B", "a feline", "zk", "s:cats"}});
    struct Case {
        const char* body;
        bool ok;
        const char* text;
    } cases[] = {
        {R"({"word":"Cats!"})", true,
         R"({"word":"Cats","lemma":"cat","phonetic":"kæt","translation":"n. 猫","definition":"a feline","ielts":false})"},
        {R"({"word":"dog"})", true, "null"},
        {R"({"word":"..."})", true, "null"},
        {R"({})", false, "invalid args `word` for command `lookup`: command lookup missing required key word"},
    };
    for (const auto& c : cases) {
        Capture capture;
        auto call = capture.call("lookup", c.body);
        dispatch_command(call);
        auto answer = capture.wait();
        EXPECT_EQ(answer.ok, c.ok) << c.body;
        EXPECT_EQ(answer.text, c.text) << c.body;
    }
}

TEST(LookupCommand, AnswersNullWithoutAPack) {
    dict_fixture::ScratchDir dir;
    dict_fixture::register_dict(dir, {}, false);
    Capture capture;
    auto call = capture.call("lookup", R"({"word":"cat"})");
    dispatch_command(call);
    auto answer = capture.wait();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
}
