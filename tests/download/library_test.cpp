/*
 * Checks the id rules of download::video_dir and the extension order of download::find_video_file,
 * each test working in a scratch home.
 */
#include "download/library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/scratch.h"

using namespace parlova;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p, std::string_view text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

TEST(VideoDir, RefusesIdsThatCouldReachOutsideTheLibrary) {
    parlova::testing::ScratchHome home;
    // Refused are the empty id, any id containing ".." anywhere (such as "ab..cd" or "..abc"), and
    // any id with a slash, a backslash or a leading "/".
    for (std::string id : {"", "..", "ab..cd", "a/b", "a\\b", "/abs", "..abc"}) {
        auto dir = download::video_dir(id);
        ASSERT_FALSE(dir) << id;
        EXPECT_EQ(dir.error(), "not a video id") << id;
    }
}

TEST(VideoDir, AcceptsAnyOtherIdOfAnyLengthInsideTheLibraryFolder) {
    parlova::testing::ScratchHome home;
    // A single dot, spaces and non-ASCII text all pass; only the rules above are enforced.
    for (std::string id : {"dQw4w9WgXcQ", "x", "a.b", "spaces are fine", "视频"}) {
        auto dir = download::video_dir(id);
        ASSERT_TRUE(dir) << id;
        EXPECT_EQ(*dir, home.library() / id);
    }
}

TEST(VideoDir, PassesOnTheMissingVideosFolderAfterCheckingTheId) {
    parlova::testing::ScratchHome home;
    ::unsetenv("HOME");
    EXPECT_EQ(download::video_dir("..").error(), "not a video id");
    EXPECT_EQ(download::video_dir("dQw4w9WgXcQ").error(), "unknown path");
    EXPECT_EQ(download::library_dir().error(), "unknown path");
}

TEST(FindVideoFile, PrefersMp4ThenWebmThenMkv) {
    parlova::testing::ScratchHome home;
    fs::path dir = home.library() / "abcdefghijk";
    EXPECT_FALSE(download::find_video_file(dir, "abcdefghijk"));
    // Each new file outranks the ones before it: the mkv alone is found, then the webm wins, then
    // the mp4.
    touch(dir / "abcdefghijk.mkv");
    EXPECT_EQ(download::find_video_file(dir, "abcdefghijk"), dir / "abcdefghijk.mkv");
    touch(dir / "abcdefghijk.webm");
    EXPECT_EQ(download::find_video_file(dir, "abcdefghijk"), dir / "abcdefghijk.webm");
    touch(dir / "abcdefghijk.mp4");
    EXPECT_EQ(download::find_video_file(dir, "abcdefghijk"), dir / "abcdefghijk.mp4");
}

TEST(FindVideoFile, CountsAFolderOfThatNameButNotAnotherIdsFile) {
    parlova::testing::ScratchHome home;
    fs::path dir = home.library() / "abcdefghijk";
    touch(dir / "otherididid.mp4");
    EXPECT_FALSE(download::find_video_file(dir, "abcdefghijk"));
    // A directory named "<id>.webm" counts as the video file; a file named for a different id
    // never does.
    fs::create_directories(dir / "abcdefghijk.webm");
    EXPECT_EQ(download::find_video_file(dir, "abcdefghijk"), dir / "abcdefghijk.webm");
}
