// The `pack_state` command in process: the state as a JSON string.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/commands/dict_call.h"
#include "lib/dispatch.h"

using namespace parlova;
using dict_fixture::Capture;

TEST(PackStateCommand, AnswersTheStateAsAString) {
    dict_fixture::ScratchDir dir;
    dict_fixture::register_dict(dir, {});
    Capture ready;
    auto call = ready.call("pack_state", "{}");
    dispatch_command(call);
    EXPECT_EQ(ready.wait().text, R"("ready")");

    // No pack and no application data folder: nothing can start, and the answer is still no error.
    dict_fixture::register_dict(dir, {}, false);
    const char* home = std::getenv("HOME");
    const std::string saved = home ? home : "";
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    Capture missing;
    auto call2 = missing.call("pack_state", "{}");
    dispatch_command(call2);
    ::setenv("HOME", saved.c_str(), 1);
    auto answer = missing.wait();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, R"("missing")");
}
