// The default pack in the real program: put into a fresh home by the run command's script, it is the
// pack the program opens at start, with no pack server to be reached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app_session.h"
#include "dict/fixture_pack.h"
#include "support/file_text.h"

namespace fs = std::filesystem;

TEST(DefaultPackInTheApp, AFreshHomeWithTheDefaultPackIsReadyAtOnceWithoutADownload) {
    parlova::testing::AppSession app;
    const fs::path pack = app.root() / "built.sqlite";
    parlova::dict_fixture::write_pack(pack, {{"cat", "k\u00E6t", "n. \u732B", "a feline", "zk", "s:cats"}},
                                      {{"cats", "cat"}});
    // The script sees the home as a user's shell does: HOME only, no XDG variables.
    const std::string cmd = "env -i PATH=/usr/bin:/bin HOME='" + app.home().string() + "' bash '" PARLOVA_SOURCE_DIR
                            "/tools/build_pack/put-default-pack.sh' '" + pack.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    app.start();
    auto state = app.invoke("pack_state");
    ASSERT_TRUE(state.ok) << state.error;
    EXPECT_EQ(state.value, "ready") << app.output();
    auto gloss = app.invoke("lookup", R"({"word":"Cats"})");
    ASSERT_TRUE(gloss.ok) << gloss.error;
    EXPECT_EQ(gloss.value["lemma"], "cat");
    EXPECT_EQ(gloss.value["translation"], "n. \u732B");
    app.stop();

    const std::string log = parlova::testing::file_text(app.log_dir() / "parlova.log");
    EXPECT_NE(log.find("dict: pack ready"), std::string::npos) << log;
    EXPECT_EQ(log.find("dict: pack fetch failed"), std::string::npos) << log;
}
