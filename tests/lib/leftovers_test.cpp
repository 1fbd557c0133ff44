// The start-up sweep of what killed writers left in the library: only the program's own names, only
// files no writer is still at.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "host/log.h"
#include "lib/leftovers.h"
#include "support/file_text.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
using namespace parlova;
using namespace std::chrono_literals;

TEST(LeftoverSweep, RemovesOnlyPartialClipsAndFlagTemporariesThatNoWriterHolds) {
    parlova::testing::ScratchDir dir;
    log::reset_for_tests();
    log::install({}, log::Output::open_file(dir.path() / "test.log", false).value());
    const fs::path library = dir.path() / "library";
    const auto before = fs::file_time_type::clock::now();
    struct File {
        const char* path;
        bool old;   // last written before the sweep's moment
        bool goes;  // what the sweep must do
    } files[] = {
        {"abcdefghijk/clips/3.part.mp3", true, true},
        {"abcdefghijk/clips/12.part.mp3", false, false},  // a cut at work since the start
        {"abcdefghijk/clips/3.mp3", true, false},
        {"abcdefghijk/clips/intro.part.mp3", true, false},
        {"abcdefghijk/clips/.part.mp3", true, false},
        {"abcdefghijk/.flags.json.0123456789abcdef.tmp", true, true},
        {"abcdefghijk/.flags.json.fedcba9876543210.tmp", true, false},  // held by a writer below
        {"abcdefghijk/.meta.json.0123456789abcdef.tmp", true, false},
        {"abcdefghijk/.flags.json.notours.tmp", true, false},
        {"zyxwvutsrqp/clips/0.part.mp3", true, true},
        {"outside/0.part.mp3", true, false},
    };
    for (const auto& f : files) {
        const fs::path p = library / f.path;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        fs::last_write_time(p, f.old ? before - 1h : before + 1h);
    }
    // A clip name that links elsewhere is not followed.
    fs::create_symlink(library / "outside" / "0.part.mp3", library / "zyxwvutsrqp" / "clips" / "1.part.mp3");
    const int writer = ::open((library / "abcdefghijk/.flags.json.fedcba9876543210.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    EXPECT_EQ(sweep_leftovers(library, before), 3u);
    ::close(writer);
    for (const auto& f : files) EXPECT_EQ(!fs::exists(library / f.path), f.goes) << f.path;
    EXPECT_TRUE(fs::is_symlink(library / "zyxwvutsrqp" / "clips" / "1.part.mp3"));
    EXPECT_NE(parlova::testing::file_text(dir.path() / "test.log").find("library: removed 3 leftover files\n"),
              std::string::npos);
    // Once its writer is gone, the held one is a leftover too.
    EXPECT_EQ(sweep_leftovers(library, before), 1u);
    EXPECT_FALSE(fs::exists(library / "abcdefghijk/.flags.json.fedcba9876543210.tmp"));
    log::reset_for_tests();
}
