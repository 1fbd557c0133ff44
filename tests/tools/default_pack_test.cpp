// tools/build_pack/put-default-pack.sh: the pack lands where the program looks for it, whole, and
// never over a pack that is there already.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dict/fixture_pack.h"
#include "support/file_text.h"

namespace fs = std::filesystem;
using parlova::testing::file_text;

namespace {

constexpr const char* kIdentifier = "com.kelvo.glimt";

// Runs the script with nothing in its environment but PATH and the given variables.
int put_default_pack(const std::string& env, const fs::path& pack) {
    const std::string cmd = "env -i PATH=/usr/bin:/bin " + env + " bash '" PARLOVA_SOURCE_DIR
                            "/tools/build_pack/put-default-pack.sh' '" + pack.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

TEST(DefaultPack, LandsInTheDataFolderTheProgramReads) {
    struct Case {
        const char* name;
        std::string env;          // "{h}" stands for the home folder
        std::string data_folder;  // below the home folder
    } cases[] = {
        {"no XDG variables: below .local/share", "", ".local/share"},
        {"an absolute XDG_DATA_HOME is used", "XDG_DATA_HOME={h}/data", "data"},
        {"a relative XDG_DATA_HOME is ignored, as the program ignores it", "XDG_DATA_HOME=data", ".local/share"},
    };
    for (const auto& c : cases) {
        parlova::dict_fixture::ScratchDir dir;
        const fs::path home = dir.path() / "home";
        fs::create_directories(home);
        const fs::path pack = dir.path() / "built.sqlite";
        parlova::dict_fixture::write_pack(pack, {{"cat", "kæt", "n. 猫\n", "a feline"}});
        std::string env = "HOME='" + home.string() + "' " + c.env;
        if (auto at = env.find("{h}"); at != std::string::npos) env.replace(at, 3, home.string());

        ASSERT_EQ(put_default_pack(env, pack), 0) << c.name;
        const fs::path packs = home / c.data_folder / kIdentifier / "packs";
        EXPECT_EQ(file_text(packs / "en-zh.sqlite"), file_text(pack)) << c.name;
        // Only the pack: no temporary copy is left beside it.
        EXPECT_EQ(names_in(packs), std::vector<std::string>{"en-zh.sqlite"}) << c.name;
    }
}

TEST(DefaultPack, APackNamedLikeAnOptionIsCopiedAsAFile) {
    parlova::dict_fixture::ScratchDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    parlova::dict_fixture::write_pack(dir.path() / "-n.sqlite", {{"cat", "kæt", "n. 猫\n", "a feline"}});
    // Given as the shell passes a file of the current folder: the name alone.
    const std::string cmd = "cd '" + dir.path().string() + "' && env -i PATH=/usr/bin:/bin HOME='" + home.string() +
                            "' bash '" PARLOVA_SOURCE_DIR "/tools/build_pack/put-default-pack.sh' -n.sqlite >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(file_text(home / ".local/share" / kIdentifier / "packs/en-zh.sqlite"), file_text(dir.path() / "-n.sqlite"));
}

TEST(DefaultPack, LeavesAPackThatIsThereAlone) {
    parlova::dict_fixture::ScratchDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path packs = home / ".local/share" / kIdentifier / "packs";
    fs::create_directories(packs);
    // Not even a database: what to do with it is the program's business, not this script's.
    std::ofstream(packs / "en-zh.sqlite") << "downloaded earlier";
    const fs::path pack = dir.path() / "built.sqlite";
    parlova::dict_fixture::write_pack(pack, {{"cat"}});

    EXPECT_EQ(put_default_pack("HOME='" + home.string() + "'", pack), 0);
    EXPECT_EQ(file_text(packs / "en-zh.sqlite"), "downloaded earlier");
    EXPECT_EQ(names_in(packs), std::vector<std::string>{"en-zh.sqlite"});
}

TEST(DefaultPack, RefusesAMissingPackAndAMissingHomeWritingNothing) {
    parlova::dict_fixture::ScratchDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home);
    const fs::path pack = dir.path() / "built.sqlite";
    parlova::dict_fixture::write_pack(pack, {{"cat"}});

    EXPECT_NE(put_default_pack("HOME='" + home.string() + "'", dir.path() / "absent.sqlite"), 0);
    EXPECT_NE(put_default_pack("", pack), 0);
    EXPECT_TRUE(fs::is_empty(home));
    // Without HOME the data folder would be resolved from the file system's root.
    EXPECT_FALSE(fs::exists(fs::path("/.local/share") / kIdentifier));
}
