/*
 * Tests the flags.json reader and writers in a video folder. read_flags turns a JSON array of
 * unsigned 64-bit integers into a sorted set without duplicates. It treats a missing file as no
 * flags and reports anything else as damaged or unreadable. write_flags replaces the file with the
 * compact form, and add_flag reads, inserts and writes back, leaving alone any file it could not
 * read. Each test works in its own ScratchFolder, and names_in lists the folder to show that no
 * temporary file survives a write.
 */
#include <gtest/gtest.h>

#include "captions/captions.h"
#include "captions/folder.h"

using namespace parlova;
using captions::Flags;
using scratch::ScratchFolder;

namespace {

// Every name in the folder, so tests can see that no temporary file is left behind.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Sorted because directory iteration order is unspecified, so the list can be compared with an
    // expected vector.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(ReadFlags, AcceptsAnyOrderDuplicatesAndWhiteSpace) {
    struct Case {
        const char* content;
        Flags flags;
    } cases[] = {
        {"[7,3,3]", {3, 7}},
        {"[]", {}},
        {" \n[ 12 ,\t1,5 ]\r\n", {1, 5, 12}},
        {"[18446744073709551615,0]", {0, 18446744073709551615ull}},
    };
    // Expected sets are written sorted; for example, [7,3,3] reads as {3,7}. The value
    // 18446744073709551615 (2^64-1) is the largest one accepted.
    for (const auto& c : cases) {
        ScratchFolder dir;
        dir.write("flags.json", c.content);
        auto flags = captions::read_flags(dir.path());
        ASSERT_TRUE(flags) << c.content << ": " << flags.error();
        EXPECT_EQ(*flags, c.flags) << c.content;
    }
}

TEST(ReadFlags, AMissingFileIsNoFlags) {
    ScratchFolder dir;
    auto flags = captions::read_flags(dir.path());
    ASSERT_TRUE(flags) << flags.error();
    // No file means no flags rather than an error, so a fresh video folder reads as unflagged.
    EXPECT_TRUE(flags->empty());
}

TEST(ReadFlags, AnythingButAnArrayOfNonNegativeIntegersIsDamaged) {
    // Each of these is refused: an object, a fraction, a negative number, an empty file, null
    // alone or as an element, trailing text, an exponent even when its value is whole, a trailing
    // comma, a quoted array, a nested array, and 2^64, one past the largest accepted value.
    for (const char* content : {"{}", "[1.5]", "[-1]", "", "null", "[null]", "[1] x", "[1e2]", "[1,]", "\"[1]\"",
                                "[[1]]", "[18446744073709551616]"}) {
        ScratchFolder dir;
        dir.write("flags.json", content);
        auto flags = captions::read_flags(dir.path());
        ASSERT_FALSE(flags) << content;
        EXPECT_TRUE(flags.error().starts_with("flags.json is damaged: ")) << content << ": " << flags.error();
    }
}

TEST(ReadFlags, AFileThatCannotBeReadAsTextIsReported) {
    ScratchFolder not_text;
    // The byte 0xFF never occurs in UTF-8, so this file fails as text and is reported as
    // unreadable rather than damaged.
    not_text.write("flags.json", "[1,\xff]");
    ScratchFolder a_folder;
    std::filesystem::create_directory(a_folder.path() / "flags.json");
    for (const auto* dir : {&not_text, &a_folder}) {
        auto flags = captions::read_flags(dir->path());
        ASSERT_FALSE(flags);
        EXPECT_TRUE(flags.error().starts_with("could not read flags: ")) << flags.error();
    }
}

TEST(WriteFlags, WritesTheCompactFormWholeAndLeavesNoTemporaryFile) {
    struct Case {
        Flags flags;
        const char* content;
    } cases[] = {{{}, "[]"}, {{1, 5, 12}, "[1,5,12]"}, {{0}, "[0]"}};
    for (const auto& c : cases) {
        ScratchFolder dir;
        // The old content is longer than every new one, so a leftover tail would show if the file
        // were written over in place instead of replaced.
        dir.write("flags.json", "[99,98,97,96,95,94,93,92]");
        ASSERT_TRUE(captions::write_flags(dir.path(), c.flags));
        EXPECT_EQ(dir.read("flags.json"), c.content);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"flags.json"});
    }
}

TEST(WriteFlags, AMissingFolderIsReported) {
    ScratchFolder dir;
    Flags one{1};
    auto written = captions::write_flags(dir.path() / "gone", one);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("could not save flags: ")) << written.error();
    // The failed write leaves nothing behind in the parent folder either.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

TEST(AddFlag, KeepsTheSetSortedAndRewritesItEvenWhenUnchanged) {
    ScratchFolder dir;
    dir.write("flags.json", "[7,3,3]");
    auto added = captions::add_flag(dir.path(), 5);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(*added, (Flags{3, 5, 7}));
    EXPECT_EQ(dir.read("flags.json"), "[3,5,7]");

    // The same set in a different layout. The file is rewritten to the compact sorted form even
    // though adding 5 changes nothing.
    dir.write("flags.json", " [ 5,3,7 ] ");
    auto again = captions::add_flag(dir.path(), 5);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, (Flags{3, 5, 7}));
    EXPECT_EQ(dir.read("flags.json"), "[3,5,7]");
}

TEST(AddFlag, CreatesTheFileOnTheFirstFlag) {
    ScratchFolder dir;
    auto added = captions::add_flag(dir.path(), 40);
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(dir.read("flags.json"), "[40]");
}

TEST(AddFlag, NeverOverwritesADamagedFile) {
    // add_flag must fail on each of these and leave the file's bytes as they were, with no
    // temporary file beside it. The last content is unreadable as text rather than damaged, and it
    // is kept all the same.
    for (const char* content : {"{}", "[1.5]", "[-1]", "", "[1,\xff]"}) {
        ScratchFolder dir;
        dir.write("flags.json", content);
        auto added = captions::add_flag(dir.path(), 2);
        ASSERT_FALSE(added) << content;
        EXPECT_EQ(dir.read("flags.json"), content);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"flags.json"});
    }
}
