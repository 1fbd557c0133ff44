/*
 * Checks list_library, which turns each library folder's meta.json into a LibraryItem. Each item
 * also records whether a video file named for the meta id exists, the caption kind taken from the
 * folder's .json3 files, the byte total of the folder's direct entries, and a sort key taken from
 * the folder's time. An optional CaptionKinds cache, keyed by path, lets a .json3 file whose size
 * and time are unchanged skip a second read.
 */
#include "download/listing.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "download/library.h"
#include "support/scratch.h"

using namespace parlova;
using namespace parlova::download;
namespace fs = std::filesystem;

namespace {

// A segment with tOffsetMs makes a file word-timed.
constexpr const char* kWordTimed = R"({"events":[{"tStartMs":0,"segs":[{"utf8":"hi","tOffsetMs":0}]}]})";
// Segments without offsets count as line-timed.
constexpr const char* kLineTimed = R"({"events":[{"tStartMs":0,"segs":[{"utf8":"hi there"}]}]})";
// No events at all gives CaptionKind::Missing.
constexpr const char* kNoSegs = R"({"events":[]})";

void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Builds a meta.json body with channel "C", duration 12.5 and the watch link made from the id.
std::string meta_of(const std::string& id, const std::string& title = "T") {
    return meta_text(Meta{id, title, "C", 12.5, watch_link(id)});
}

// Sets a folder's last-write time (seconds since 1970).
void set_time(const fs::path& p, long seconds) {
    // Sets both the access time and the modification time; flag 0 follows a symlink.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Records a listing error as a test failure and hands back an empty list instead.
std::vector<LibraryItem> shelf() {
    auto items = list_library();
    EXPECT_TRUE(items) << items.error();
    return items ? *items : std::vector<LibraryItem>{};
}

// Looks an item up by its meta id; nullptr when no item has it.
const LibraryItem* find(const std::vector<LibraryItem>& items, const std::string& id) {
    for (auto& i : items)
        if (i.meta.id == id) return &i;
    return nullptr;
}

}  // namespace

// A missing library folder gives an empty list, not an error (compare the test where HOME is
// unset).
TEST(Library, IsEmptyWhenTheLibraryFolderDoesNotExist) {
    parlova::testing::ScratchHome home;
    EXPECT_TRUE(shelf().empty());
}

TEST(Library, ListsOnlyFoldersWithAReadableMetaFile) {
    parlova::testing::ScratchHome home;
    auto lib = home.library();
    write(lib / "goodgoodgoo" / "meta.json", meta_of("goodgoodgoo"));
    // Each of these is dropped: a null duration, a missing title, a repeated key, text after the
    // object, a folder with no meta.json, and a plain file in the library folder.
    write(lib / "nullduratio" / "meta.json", R"({"id":"nullduratio","title":"t","duration":null})");
    write(lib / "notitletitl" / "meta.json", R"({"id":"notitletitl"})");
    write(lib / "duplicatedk" / "meta.json", R"({"id":"duplicatedk","title":"t","id":"x"})");
    write(lib / "trailingtxt" / "meta.json", R"({"id":"trailingtxt","title":"t"} x)");
    write(lib / "nometafilex" / "nometafilex.mp4", "video");
    write(lib / "stray-file.txt", "not a folder");
    auto items = shelf();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].meta.id, "goodgoodgoo");
}

TEST(Library, WritesEachItemCompactInItsKeyOrderWithDefaultsForMissingMembers) {
    parlova::testing::ScratchHome home;
    const std::string meta = R"({"title":"只有标题","id":"minimalmeta"})";
    write(home.library() / "minimalmeta" / "meta.json", meta);
    auto items = shelf();
    ASSERT_EQ(items.size(), 1u);
    // The output keys always come in the same order, whatever order the input used. Missing
    // members default to "", 0.0, false and "missing". The meta file is the only entry in the
    // folder, so bytes equals its size.
    EXPECT_EQ(to_json(items[0]).dump(),
              R"({"id":"minimalmeta","title":"只有标题","channel":"","duration":0.0,"url":"","video":false,)"
              R"("captions":"missing","bytes":)" + std::to_string(meta.size()) + "}");
}

TEST(Library, SeesTheVideoFileOnlyUnderTheExactNameOfTheMetaId) {
    parlova::testing::ScratchHome home;
    auto lib = home.library();
    struct Case {
        std::string id;
        std::string file;
        bool video;
    } cases[] = {
        {"webmandmp4a", "webmandmp4a.webm", true}, {"mkvonlyvide", "mkvonlyvide.mkv", true},
        {"upperCASEid", "uppercaseid.mp4", false}, {"extupperxxx", "extupperxxx.MP4", false},
        {"otheridxxxx", "someoneelse.mp4", false}, {"partfilexxx", "partfilexxx.mp4.part", false},
    };
    for (auto& c : cases) {
        write(lib / c.id / "meta.json", meta_of(c.id));
        write(lib / c.id / c.file, "v");
    }
    // This folder holds both a webm and an mp4; either one makes video true.
    write(lib / "webmandmp4a" / "webmandmp4a.mp4", "v");
    // The folder name does not matter, the id inside meta.json does.
    write(lib / "folder-name" / "meta.json", meta_of("metaidinsid"));
    write(lib / "folder-name" / "metaidinsid.mp4", "v");
    auto items = shelf();
    for (auto& c : cases) EXPECT_EQ(find(items, c.id)->video, c.video) << c.id;
    EXPECT_TRUE(find(items, "metaidinsid")->video);
}

TEST(Library, TakesTheCaptionKindFromTheJson3FilesInListingOrder) {
    parlova::testing::ScratchHome home;
    auto lib = home.library();
    struct Case {
        std::string id;
        std::vector<std::pair<std::string, std::string>> files;  // written in this order
        CaptionKind kind;
    } cases[] = {
        {"wordtimedxx", {{"wordtimedxx.en-orig.json3", kWordTimed}}, CaptionKind::WordTimed},
        {"linetimedxx", {{"linetimedxx.en-orig.json3", kLineTimed}}, CaptionKind::LineTimed},
        {"nosegsxxxxx", {{"nosegsxxxxx.en-orig.json3", kNoSegs}}, CaptionKind::Missing},
        {"nocaptionsx", {}, CaptionKind::Missing},
        {"notutf8xxxx", {{"notutf8xxxx.json3", std::string("\"tOffsetMs\" \xff")}}, CaptionKind::Missing},
        {"otherextxxx", {{"otherextxxx.en.vtt", kWordTimed}, {"x.JSON3", kWordTimed}}, CaptionKind::Missing},
        {"wordthenlin", {{"a.json3", kWordTimed}, {"b.json3", kNoSegs}}, CaptionKind::WordTimed},
        {"linthenword", {{"a.json3", kLineTimed}, {"b.json3", kWordTimed}}, CaptionKind::WordTimed},
    };
    for (auto& c : cases) {
        write(lib / c.id / "meta.json", meta_of(c.id));
        for (auto& [name, text] : c.files) write(lib / c.id / name, text);
    }
    auto items = shelf();
    for (auto& c : cases) EXPECT_EQ(find(items, c.id)->captions, c.kind) << c.id;
}

TEST(Library, LetTheLastJson3FileReadDecideWhenNoneIsWordTimed) {
    // Which of two files the listing gives first is the file system's business: find out, then
    // check that the later one decides.
    parlova::testing::ScratchHome home;
    fs::path dir = home.library() / "twofilesxxx";
    write(dir / "meta.json", meta_of("twofilesxxx"));
    write(dir / "a.json3", kLineTimed);
    write(dir / "b.json3", kNoSegs);
    auto listing = host::list_dir(dir);
    ASSERT_TRUE(listing);
    std::string last;
    for (auto& e : *listing)
        if (e.name.ends_with(".json3")) last = e.name;
    auto items = shelf();
    ASSERT_EQ(items.size(), 1u);
    // If a.json3 comes last it decides, and the file is line-timed; otherwise b.json3 decides, and
    // it has no segments, so the kind is Missing.
    EXPECT_EQ(items[0].captions, last == "a.json3" ? CaptionKind::LineTimed : CaptionKind::Missing);
}

TEST(Library, CountsTheBytesOfTheEntriesDirectlyInTheFolderOnly) {
    parlova::testing::ScratchHome home;
    fs::path dir = home.library() / "bytescountx";
    std::string meta = meta_of("bytescountx");
    write(dir / "meta.json", meta);
    write(dir / "bytescountx.mp4", std::string(1000, 'v'));
    write(dir / "bytescountx.en-orig.json3", std::string(200, 'c'));
    write(dir / "flags.json", "[1,2]");
    write(dir / "clips" / "line-3.mp3", std::string(5000, 'a'));
    auto items = shelf();
    ASSERT_EQ(items.size(), 1u);
    // The total is the meta file plus 1000 + 200 + 5 (the five bytes of "[1,2]"); the 5000 bytes
    // inside clips/ are not counted.
    EXPECT_EQ(items[0].bytes, meta.size() + 1000 + 200 + 5);
}

TEST(Library, PutsTheNewestFolderFirstAndKeepsTheListingOrderForEqualTimes) {
    parlova::testing::ScratchHome home;
    auto lib = home.library();
    for (std::string id : {"olderolder1", "newestnewes", "sametimeaaa", "sametimebbb", "sametimeccc"})
        write(lib / id / "meta.json", meta_of(id));
    set_time(lib / "olderolder1", 1'600'000'000);
    set_time(lib / "newestnewes", 1'800'000'000);
    // The three folders with equal times must keep the order in which host::list_dir gives them,
    // so the sort must be stable.
    for (std::string id : {"sametimeaaa", "sametimebbb", "sametimeccc"}) set_time(lib / id, 1'700'000'000);
    std::vector<std::string> listed_same;
    auto listing = host::list_dir(lib);
    ASSERT_TRUE(listing);
    for (auto& e : *listing)
        if (e.name.starts_with("sametime")) listed_same.push_back(e.name);

    auto items = shelf();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].meta.id, "newestnewes");
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(items[1 + i].meta.id, listed_same[i]);
    EXPECT_EQ(items[4].meta.id, "olderolder1");
    // The key counts 100-nanosecond ticks from 1601: 1,800,000,000 s × 10,000,000, plus the
    // 116444736000000000 ticks between 1601 and 1970.
    EXPECT_EQ(items[0].sort_key, 116444736000000000LL + 1'800'000'000LL * 10'000'000LL);
}

TEST(Library, AnswersTheLibraryFoldersErrorWhenThereIsNoVideosFolder) {
    parlova::testing::ScratchHome home;
    ::unsetenv("HOME");
    auto items = list_library();
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error(), "unknown path");
}

TEST(Library, ReadsAJson3FileAgainOnlyWhenItsSizeOrTimeChanged) {
    parlova::testing::ScratchHome home;
    const fs::path dir = home.library() / "cachedkind1";
    const fs::path file = dir / "cachedkind1.en-orig.json3";
    write(dir / "meta.json", meta_of("cachedkind1"));
    std::string line_timed = kLineTimed;
    const std::string word_timed = kWordTimed;
    ASSERT_LT(line_timed.size(), word_timed.size());
    // Pads the line-timed text with spaces to the word-timed size, so only the content differs and
    // the cached size still matches.
    line_timed.resize(word_timed.size(), ' ');

    CaptionKinds kinds;
    auto kind_now = [&] {
        auto items = list_library(kinds);
        EXPECT_TRUE(items && items->size() == 1u);
        return items && !items->empty() ? items->front().captions : CaptionKind::Missing;
    };
    write(file, word_timed);
    set_time(file, 1'700'000'000);
    EXPECT_EQ(kind_now(), CaptionKind::WordTimed);

    // Other content of the same size under the same time: what was learnt stands.
    write(file, line_timed);
    set_time(file, 1'700'000'000);
    // The file now holds line-timed text but has the same size and time, so the cached WordTimed
    // stands.
    EXPECT_EQ(kind_now(), CaptionKind::WordTimed);
    EXPECT_EQ(list_library()->front().captions, CaptionKind::LineTimed);  // a listing without kinds reads

    // Moving the time on by one second is enough to force a fresh read.
    set_time(file, 1'700'000'001);
    EXPECT_EQ(kind_now(), CaptionKind::LineTimed);
    write(file, kNoSegs);
    set_time(file, 1'700'000'001);
    EXPECT_EQ(kind_now(), CaptionKind::Missing);

    // A file that cannot be read is not remembered, and a folder that is gone is forgotten.
    fs::remove(file);
    // A directory under the .json3 name cannot be read, so the kind is Missing and no cache entry
    // is kept.
    fs::create_directory(file);
    EXPECT_EQ(kind_now(), CaptionKind::Missing);
    EXPECT_TRUE(kinds.by_path.empty());
    fs::remove(file);
    write(file, word_timed);
    EXPECT_EQ(kind_now(), CaptionKind::WordTimed);
    EXPECT_EQ(kinds.by_path.size(), 1u);
    fs::remove_all(dir);
    // Once the folder is gone, listing with the cache drops its entries.
    EXPECT_TRUE(list_library(kinds)->empty());
    EXPECT_TRUE(kinds.by_path.empty());
}

TEST(Library, PassesOverMetaFilesThatArePipesDevicesTooLargeOrTooDeep) {
    parlova::testing::ScratchHome home;
    auto lib = home.library();
    write(lib / "goodgoodgoo" / "meta.json", meta_of("goodgoodgoo"));
    fs::create_directories(lib / "pipepipepip");
    // A FIFO and a link to /dev/zero are never read as meta. The huge meta has a title of
    // kMaxMetaFileBytes characters, so the file exceeds the limit. The deep meta nests 100,000
    // arrays.
    ASSERT_EQ(::mkfifo((lib / "pipepipepip" / "meta.json").c_str(), 0644), 0);
    fs::create_directories(lib / "zerozerozer");
    fs::create_symlink("/dev/zero", lib / "zerozerozer" / "meta.json");
    std::string huge = meta_of("hugehugehug", std::string(kMaxMetaFileBytes, 't'));
    write(lib / "hugehugehug" / "meta.json", huge);
    write(lib / "deepdeepdee" / "meta.json",
          R"({"id":"deepdeepdee","title":"t","x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
    auto items = shelf();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].meta.id, "goodgoodgoo");
}

TEST(Library, ACaptionFileThatIsAPipeOrALinkToADeviceCountsAsMissing) {
    parlova::testing::ScratchHome home;
    auto lib = home.library();
    write(lib / "pipepipepip" / "meta.json", meta_of("pipepipepip"));
    ASSERT_EQ(::mkfifo((lib / "pipepipepip" / "a.json3").c_str(), 0644), 0);
    write(lib / "zerozerozer" / "meta.json", meta_of("zerozerozer"));
    fs::create_symlink("/dev/zero", lib / "zerozerozer" / "a.json3");
    // Only the listing of this folder is checked, not its kind, because which of a.json3 and
    // b.json3 is read last depends on the file system.
    write(lib / "zerozerozer" / "b.json3", kLineTimed);
    auto items = shelf();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(find(items, "pipepipepip")->captions, CaptionKind::Missing);
    EXPECT_NE(find(items, "zerozerozer"), nullptr);
}
