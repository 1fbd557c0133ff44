// Caption and flags files that a damaged or hostile library may hold: nesting that would exhaust the
// stack, pipes that would never answer, links to devices, sizes far past any real file, and video
// folders that are not what they seem. Each is answered with its error; nothing hangs or crashes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "captions/captions.h"
#include "captions/folder.h"
#include "download/library.h"

using namespace parlova;
using scratch::ScratchFolder;
namespace fs = std::filesystem;

namespace {

constexpr const char* kId = "dQw4w9WgXcQ";
// load_captions(dir, kId) reads this file name, so writing a file under it is how a test plants
// captions for kId.
const std::string kCaptionFile = std::string(kId) + ".en-orig.json3";

// Builds depth opening brackets followed by as many closing ones; for example, 3 gives [[[]]]. A
// depth of 100,000 gives a 200,000-byte document that a recursive reader would descend 100,000
// levels into.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A file of exactly n bytes: a valid array of flags padded with spaces.
std::string padded(std::string_view json, std::uint64_t n) {
    std::string s(json);
    // resize pads with spaces up to n. Trailing white space keeps the JSON valid, so only the size
    // decides between accepted and refused.
    s.resize(n, ' ');
    return s;
}

// What one kind of hostile file is, made in a folder under a given name.
struct Hostile {
    const char* what;
    // Builds the hostile entry at folder/name. Both flags.json and the caption file are made
    // through it.
    std::function<void(const ScratchFolder&, const std::string&)> make;
    const char* reason;  // the reader's part of the error
};

const std::vector<Hostile>& unreadable_files() {
    // Built once on first use and shared by the flags and caption tests. A plain read of any of
    // these entries would stall or mislead: opening a pipe for reading waits for a writer,
    // /dev/zero never reaches end of file, and a folder has no bytes to read.
    static const std::vector<Hostile> all = {
        {"a pipe", [](const ScratchFolder& d, const std::string& n) { ASSERT_EQ(::mkfifo((d.path() / n).c_str(), 0644), 0); },
         "not a regular file"},
        {"a link to /dev/zero", [](const ScratchFolder& d, const std::string& n) { fs::create_symlink("/dev/zero", d.path() / n); },
         "not a regular file"},
        {"a folder", [](const ScratchFolder& d, const std::string& n) { fs::create_directory(d.path() / n); },
         "not a regular file"},
    };
    return all;
}

}  // namespace

TEST(DamagedFlagsFile, EveryReaderAnswersItsErrorWithoutDumpingTheFile) {
    // The 1 MiB string element shows that the message quotes only its first 39 characters and then
    // an ellipsis, so an error never carries the file. Depth 60 is within the 64-level limit, so
    // that document parses and fails instead on the type of element 1.
    struct Case {
        const char* what;
        std::string content;
        std::string error;
    } cases[] = {
        {"arrays nested 100,000 deep", nested_arrays(100'000), "flags.json is damaged: nested deeper than 64 levels"},
        {"objects nested 100,000 deep", [] { std::string s; for (int i = 0; i < 100'000; ++i) s += "{\"a\":"; return s + "1" + std::string(100'000, '}'); }(),
         "flags.json is damaged: nested deeper than 64 levels"},
        {"a nested element within the depth", "[1," + nested_arrays(60) + "]",
         "flags.json is damaged: element 1 is an array, expected a non-negative integer"},
        {"an element that is a long string", "[\"" + std::string(1 << 20, 'x') + "\"]",
         "flags.json is damaged: element 0 is \"" + std::string(39, 'x') + "…, expected a non-negative integer"},
        {"one byte past the bound", padded("[1]", download::kMaxFlagsFileBytes + 1),
         fmt::format("could not read flags: larger than {} bytes", download::kMaxFlagsFileBytes)},
    };
    // For each case, both the reader and add_flag must fail with the same message. The file must
    // also keep its size, which shows that add_flag did not replace it.
    for (const auto& c : cases) {
        ScratchFolder dir;
        dir.write("flags.json", c.content);
        auto read = captions::read_flags(dir.path());
        ASSERT_FALSE(read) << c.what;
        EXPECT_EQ(read.error(), c.error) << c.what;
        auto added = captions::add_flag(dir.path(), 3);
        ASSERT_FALSE(added) << c.what;
        EXPECT_EQ(added.error(), c.error) << c.what;
        EXPECT_EQ(dir.read("flags.json").size(), c.content.size()) << c.what << ": the damaged file was overwritten";
    }
    // A file of exactly kMaxFlagsFileBytes bytes is still read, so the limit is inclusive.
    // Together with the case one byte over, this pins the bound from both sides.
    ScratchFolder at_bound;
    at_bound.write("flags.json", padded("[1]", download::kMaxFlagsFileBytes));
    EXPECT_EQ(captions::read_flags(at_bound.path()), (captions::Flags{1}));
}

TEST(DamagedFlagsFile, APipeALinkToADeviceOrAFolderIsRefusedAtOnce) {
    for (const auto& h : unreadable_files()) {
        ScratchFolder dir;
        // The same hostile entries, here named flags.json. The test finishing at all shows the
        // reader never waited on the pipe or read /dev/zero to its end.
        h.make(dir, "flags.json");
        auto read = captions::read_flags(dir.path());
        ASSERT_FALSE(read) << h.what;
        EXPECT_EQ(read.error(), fmt::format("could not read flags: {}", h.reason)) << h.what;
    }
}

TEST(FlagWrites, GoOnlyIntoAVideoFolderThatIsReallyThere) {
    ScratchFolder outside;
    ScratchFolder library;
    // A link inside the library that points at another folder. Writing through it would put files
    // outside the library.
    fs::create_directory_symlink(outside.path(), library.path() / "linked");
    // A regular file where a video folder is expected.
    library.write("plain", "a file, not a folder");
    struct Case {
        const char* what;
        fs::path folder;
        const char* add_error;  // add_flag reads the file first
        const char* write_error;
    } cases[] = {
        {"a missing folder", library.path() / "gone", "could not save flags: No such file or directory",
         "could not save flags: No such file or directory"},
        {"a folder that is a link out of the library", library.path() / "linked",
         "could not save flags: not a video folder", "could not save flags: not a video folder"},
        {"a plain file", library.path() / "plain", "could not read flags: Not a directory",
         "could not save flags: not a video folder"},
    };
    // For the plain file the two errors differ: add_flag fails on its read with the system's Not a
    // directory, while write_flags refuses the path itself as not a video folder.
    for (const auto& c : cases) {
        auto added = captions::add_flag(c.folder, 1);
        ASSERT_FALSE(added) << c.what;
        EXPECT_EQ(added.error(), c.add_error) << c.what;
        captions::Flags none;
        auto written = captions::write_flags(c.folder, none);
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error(), c.write_error) << c.what;
    }
    // A failing write must not create the missing folder.
    EXPECT_FALSE(fs::exists(library.path() / "gone"));
    // Nothing, neither a flags file nor a temporary file, may appear in the link's target.
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(FlagWrites, ALeftoverOfAKilledWriteGoesWithTheNextWrite) {
    ScratchFolder dir;
    dir.write("flags.json", "[1]");
    // Leftovers named like the writer's temporary files, each holding a cut-off array.
    dir.write(".flags.json.00000000deadbeef.tmp", "[1,");
    dir.write(".flags.json.0000000012345678.tmp", "[");
    ASSERT_TRUE(captions::add_flag(dir.path(), 2));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // After one successful add, only flags.json remains. Its content merges the kept 1 with the
    // new 2, so the leftovers' partial arrays are never taken as flags.
    EXPECT_EQ(names, std::vector<std::string>{"flags.json"});
    EXPECT_EQ(dir.read("flags.json"), "[1,2]");
}

TEST(DamagedCaptionFile, IsAnsweredWithItsErrorWithoutHangingOrGrowing) {
    // The hostile entries again, now under the caption file name. Each must fail with the caption
    // reader's prefix and the same reason.
    for (const auto& h : unreadable_files()) {
        ScratchFolder dir;
        h.make(dir, kCaptionFile);
        auto lines = captions::load_captions(dir.path(), kId);
        ASSERT_FALSE(lines) << h.what;
        EXPECT_EQ(lines.error(), fmt::format("could not read captions: {}", h.reason)) << h.what;
    }
    struct Case {
        const char* what;
        std::string content;
        std::string error;
    } cases[] = {
        // The reader's own words follow the prefix; what matters is a short refusal, not a crash.
        {"events nested 100,000 deep", R"({"events":[)" + nested_arrays(100'000) + "]}",
         "captions are not valid json3: "},
        {"one byte past the bound", padded(R"({"events":[]})", download::kMaxCaptionFileBytes + 1),
         fmt::format("could not read captions: larger than {} bytes", download::kMaxCaptionFileBytes)},
    };
    // Only the prefix of the error is pinned, since the rest is the JSON reader's own text. The
    // 400-byte cap checks that the message does not echo the 200,000-byte document or the padded
    // file.
    for (const auto& c : cases) {
        ScratchFolder dir;
        dir.write(kCaptionFile, c.content);
        auto lines = captions::load_captions(dir.path(), kId);
        ASSERT_FALSE(lines) << c.what;
        EXPECT_TRUE(lines.error().starts_with(c.error)) << c.what << ": " << lines.error();
        EXPECT_LT(lines.error().size(), 400u) << c.what;
    }
}

TEST(DamagedCaptionFile, AMillionEventsWithinTheSizeBoundAreRefusedByTheirCount) {
    std::string json3 = R"({"events":[)";
    json3.reserve(40'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
        if (i) json3 += ',';
        json3 += fmt::format(R"({{"tStartMs":{},"segs":[{{"utf8":"w"}}]}})", i);
    }
    json3 += "]}";
    // The document stays under the caption size bound, so the refusal has to come from counting
    // events, 1,000,000 against a limit of 200,000, and not from the file size.
    ASSERT_LT(json3.size(), download::kMaxCaptionFileBytes);
    ScratchFolder dir;
    dir.write(kCaptionFile, json3);
    auto lines = captions::load_captions(dir.path(), kId);
    ASSERT_FALSE(lines);
    EXPECT_EQ(lines.error(), "captions have more than 200000 events");
}
