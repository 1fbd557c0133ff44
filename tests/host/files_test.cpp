// Whole-file reads, writes and appends against the files a damaged or hostile library may hold:
// pipes, devices, links to them, folders, files past the reader's bound, leftovers of killed writers.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/files.h"
#include "support/file_text.h"

using namespace parlova;
namespace fs = std::filesystem;
using Kind = host::ReadError::Kind;

namespace {

// Makes a fresh empty folder under the system temporary folder, named by pid and a process-wide
// counter so parallel test processes and several instances in one test never share it; the
// destructor removes it and its contents, ignoring errors.
class Scratch {
public:
    Scratch() {
        static std::atomic<int> n{0};
        path_ = fs::temp_directory_path() / ("parlova-files-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        // Clears anything an earlier run with the same pid and counter left behind.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }
    void put(const std::string& name, const std::string& content) const {
        // Binary mode writes the content's bytes unchanged, with no line-ending translation.
        std::ofstream(path_ / name, std::ios::binary) << content;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
        // Directory order is unspecified, so names are sorted to compare against a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

}  // namespace

TEST(ReadFile, ReadsOnlyRegularFilesWithinTheBoundAndNeverWaitsOnAPipe) {
    Scratch dir;
    dir.put("small", "0123456789");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "pipe", dir / "to-pipe");
    fs::create_symlink(dir / "small", dir / "to-small");
    // The bound is inclusive: "small" has 10 bytes and reads with a bound of 10 but fails with 9.
    // "zero" has a 1 MiB bound so its fault comes from being a device, not from size; the links
    // show that a link's target, not the link, decides the outcome.
    struct Case {
        const char* name;
        std::uint64_t bound;
        std::optional<Kind> fault;  // none: the file's bytes
    } cases[] = {
        {"small", 10, std::nullopt},
        {"to-small", 10, std::nullopt},
        {"small", 9, Kind::TooLarge},
        {"missing", 10, Kind::Missing},
        {"pipe", 10, Kind::NotRegular},
        {"to-pipe", 10, Kind::NotRegular},
        {"zero", 1 << 20, Kind::NotRegular},
        {"folder", 10, Kind::NotRegular},
    };
    for (const auto& c : cases) {
        auto read = host::read_file(dir / c.name, c.bound);
        if (!c.fault) {
            ASSERT_TRUE(read) << c.name << ": " << read.error().message;
            EXPECT_EQ(*read, "0123456789");
            continue;
        }
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().kind, *c.fault) << c.name << ": " << read.error().message;
    }
    // Besides the kind, the message wording is fixed and the size fault names the bound.
    EXPECT_EQ(host::read_file(dir / "pipe", 10).error().message, "not a regular file");
    EXPECT_EQ(host::read_file(dir / "small", 9).error().message, "larger than 9 bytes");
}

TEST(ReadFile, SpareBytesFollowTheFilesOwnAsZeros) {
    Scratch dir;
    dir.put("small", "0123456789");
    dir.put("empty", "");
    dir.put("at-bound", std::string(4096, 'x'));
    // With spare bytes the result is the file's bytes followed by spare zero bytes, so the test
    // splits it at size minus spare and checks each part.
    struct Case {
        const char* what;
        fs::path file;
        std::uint64_t bound;
        std::size_t spare;
    } cases[] = {
        {"no spare bytes", dir / "small", 10, 0},
        {"spare bytes past a small file", dir / "small", 10, 64},
        {"spare bytes alone for an empty file", dir / "empty", 10, 4},
        {"a file a page long, exactly at the bound", dir / "at-bound", 4096, 32},
        {"a file that reports no size", "/proc/self/stat", 1 << 20, 16},
    };
    for (const auto& c : cases) {
        auto read = host::read_file(c.file, c.bound, c.spare);
        ASSERT_TRUE(read) << c.what << ": " << read.error().message;
        ASSERT_GE(read->size(), c.spare) << c.what;
        const std::string own = read->substr(0, read->size() - c.spare);
        EXPECT_EQ(read->substr(own.size()), std::string(c.spare, '\0')) << c.what;
        // Only the scratch files have known content; the /proc file differs from one read to the
        // next, so only its shape is checked.
        if (c.file.parent_path() == dir.path()) {
            EXPECT_EQ(own, parlova::testing::file_text(c.file)) << c.what;
        } else {
            // The kernel writes this file as it is read: one line, ending in a line break.
            EXPECT_TRUE(own.ends_with('\n')) << c.what << ": " << own;
        }
    }
}

// read_file_into reuses one buffer; after each call it must equal exactly the file plus its spare
// zeros, so a shorter file shrinks the buffer and a longer one grows it.
TEST(ReadFile, OneBufferReadFileAfterFileHoldsOnlyTheLastFile) {
    Scratch dir;
    dir.put("long", std::string(5000, 'L'));
    dir.put("short", "abc");
    dir.put("empty", "");
    dir.put("longer", std::string(9000, 'M'));
    // Earlier content of the buffer, longer than the files that follow it, must not show through
    // in their bytes or their spare bytes.
    std::string buffer(20000, 'x');
    struct Case {
        const char* what;
        const char* name;
        std::size_t spare;
    } cases[] = {
        {"a file shorter than what the buffer held", "long", 16},
        {"a much shorter file after it", "short", 16},
        {"an empty file", "empty", 8},
        {"a file longer than any before, which makes the buffer grow", "longer", 64},
        {"a short file again, without spare bytes", "short", 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(host::read_file_into(dir / c.name, 1 << 20, c.spare, buffer)) << c.what;
        EXPECT_EQ(buffer, parlova::testing::file_text(dir / c.name) + std::string(c.spare, '\0')) << c.what;
    }
    // A failed read reports like read_file's.
    auto missing = host::read_file_into(dir / "missing", 10, 4, buffer);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::Missing);
    auto large = host::read_file_into(dir / "long", 10, 4, buffer);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().message, "larger than 10 bytes");
}

TEST(ReadFile, AFileThatReportsNoSizeIsStillCutAtTheBound) {
    // Files under /proc report a size of 0 and are read to their end.
    auto read = host::read_file("/proc/self/maps", 16);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Kind::TooLarge);
}

// Temporary files in the form ".<target>.<16 lowercase hex digits>.tmp" are leftovers of
// write_file_whole. The unlocked one for flags.json must be removed, the locked one kept, and a
// name outside the form or belonging to another target left alone.
TEST(WriteFileWhole, RemovesTheLeftoversOfKilledWritersButNotTheFileOfOneAtWork) {
    Scratch dir;
    dir.put("flags.json", "[1]");
    dir.put(".flags.json.0123456789abcdef.tmp", "[1,");     // a writer killed half-way
    dir.put(".flags.json.fedcba9876543210.tmp", "[1,2");    // a writer at work, holding its lock
    dir.put(".flags.json.notmine.tmp", "x");                // not a name of ours
    dir.put(".meta.json.0123456789abcdef.tmp", "{");        // another target's
    int busy = ::open((dir / ".flags.json.fedcba9876543210.tmp").c_str(), O_RDONLY);
    ASSERT_GE(busy, 0);
    // The exclusive flock on the busy file is held for the whole write and only released
    // afterwards, standing in for a writer still at work.
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    ASSERT_TRUE(host::write_file_whole(dir / "flags.json", "[1,2]"));
    ::close(busy);

    EXPECT_EQ(parlova::testing::file_text(dir / "flags.json"), "[1,2]");
    // Only the killed writer's leftover is gone; the target holds the new content.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{".flags.json.fedcba9876543210.tmp", ".flags.json.notmine.tmp",
                                                     ".meta.json.0123456789abcdef.tmp", "flags.json"}));
}

TEST(WriteFileWhole, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    Scratch dir;
    // A missing parent folder fails before anything is written.
    EXPECT_FALSE(host::write_file_whole(dir / "missing" / "flags.json", "[]"));
    dir.put("meta.json", "old");
    fs::create_directory(dir / "blocked");
    // Renaming a file over a folder fails after the temporary file was written.
    auto over_folder = host::write_file_whole(dir / "blocked", "new");
    EXPECT_FALSE(over_folder);
    // Neither failure leaves a temporary file, and "blocked" is still a folder.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"blocked", "meta.json"}));
}

// The form is: a leading dot, the target's name, a dot, exactly 16 lowercase hex digits, then
// ".tmp". The rows reject uppercase digits, 15 digits, no leading dot, a cut suffix, a wrong
// separator and another target's name.
TEST(TemporaryNames, OnlyOurOwnFormCounts) {
    struct Case {
        const char* name;
        bool ours;
    } cases[] = {
        {".flags.json.0123456789abcdef.tmp", true},
        {".flags.json.0123456789ABCDEF.tmp", false},
        {".flags.json.0123456789abcde.tmp", false},
        {"flags.json.0123456789abcdef.tmp", false},
        {".flags.json.0123456789abcdef.tm", false},
        {".flags.jsonx0123456789abcdef.tmp", false},
        {".meta.json.0123456789abcdef.tmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(host::is_temporary_name_of(c.name, "flags.json"), c.ours) << c.name;
}

// A missing file is created, and an empty file or one ending in a break takes the line as is. A
// file whose last line lacks a break first gets one, so "{\"a\":1" becomes
// "{\"a\":1\n{\"b\":2}\n".
TEST(AppendLines, ANewLineNeverJoinsABrokenLastLine) {
    struct Case {
        const char* before;  // null: no file yet
        const char* after;
    } cases[] = {
        {nullptr, "{\"b\":2}\n"},
        {"", "{\"b\":2}\n"},
        {"{\"a\":1}\n", "{\"a\":1}\n{\"b\":2}\n"},
        {"{\"a\":1", "{\"a\":1\n{\"b\":2}\n"},
    };
    for (const auto& c : cases) {
        Scratch dir;
        if (c.before) dir.put("history.jsonl", c.before);
        ASSERT_TRUE(host::append_lines(dir / "history.jsonl", "{\"b\":2}\n"));
        EXPECT_EQ(parlova::testing::file_text(dir / "history.jsonl"), c.after) << (c.before ? c.before : "(none)");
    }
}

TEST(AppendLines, APipeOrAFolderIsRefusedAtOnce) {
    Scratch dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    fs::create_directory(dir / "folder");
    // A reader on the pipe, so opening it for writing would succeed and the write would go nowhere.
    int reader = ::open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto to_pipe = host::append_lines(dir / "pipe", "x\n");
    ::close(reader);
    ASSERT_FALSE(to_pipe);
    EXPECT_EQ(to_pipe.error(), "not a regular file");
    // Without a reader, opening a pipe for writing would wait for one; the call must return with a
    // failure instead.
    EXPECT_FALSE(host::append_lines(dir / "pipe", "x\n"));  // no reader: refused without waiting for one
    EXPECT_FALSE(host::append_lines(dir / "folder", "x\n"));
}
