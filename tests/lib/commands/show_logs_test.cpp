#include <gtest/gtest.h>

#include <fstream>

#include "../app_env.h"
#include "lib/dispatch.h"
#include "support/reply_capture.h"

namespace fs = std::filesystem;
using namespace parlova;

namespace {

class ShowLogs : public parlova::testing::AppEnv {
protected:
    // Runs the command and gives (ok, text) of its one answer.
    std::pair<bool, std::string> run() {
        parlova::testing::ReplyCapture capture;
        auto call = capture.call("show_logs");
        dispatch_command(call);
        // A call that never answered becomes (false, "<no answer>"), which fails the checks
        // instead of reading an empty optional.
        const auto got = capture.answer().value_or(parlova::testing::Answer{false, "<no answer>"});
        return {got.ok, got.text};
    }
};

}  // namespace

TEST_F(ShowLogs, CreatesTheLogFolderWithItsParentsAndOpensIt) {
    // The log folder lies beneath root_/state, so this command has to create the missing parents
    // as well.
    ASSERT_FALSE(fs::exists(root_ / "state"));
    auto [ok, text] = run();
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "null");
    EXPECT_TRUE(fs::is_directory(log_dir()));
    EXPECT_EQ(opened(1), std::vector<std::string>{log_dir().string()});

    // A second call finds the folder in place and opens it again.
    EXPECT_EQ(run(), std::make_pair(true, std::string("null")));
    EXPECT_EQ(opened(2).size(), 2u);
}

TEST_F(ShowLogs, AnswersTheTextOfWhateverFailsAndOpensNothingAfterAFailedStep) {
    {
        SCOPED_TRACE("a file where the folder should be");
        // A plain file at root_/state makes creating the folder beneath it fail with ENOTDIR, and
        // the answer is that error's system message.
        std::ofstream(root_ / "state") << "x";
        auto [ok, text] = run();
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, std::error_code(ENOTDIR, std::system_category()).message());
        EXPECT_TRUE(opened().empty());
        fs::remove(root_ / "state");
    }
    {
        SCOPED_TRACE("no log folder known");
        ::unsetenv("XDG_STATE_HOME");
        ::unsetenv("HOME");
        EXPECT_EQ(run(), std::make_pair(false, std::string("unknown path")));
        EXPECT_TRUE(opened().empty());
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    }
    {
        SCOPED_TRACE("the opener cannot be started");
        ::setenv("PATH", (root_ / "nothing").c_str(), 1);
        auto [ok, text] = run();
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, "failed to open " + log_dir().string() + ": No such file or directory");
        EXPECT_TRUE(opened().empty());
    }
}
