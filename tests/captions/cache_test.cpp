/*
 * Checks the caption cache: parsed_captions serves a video's lines from Parsed once read, whatever
 * the file later holds, and forget_captions drops only the named id. Failed loads leave no entry
 * while empty lists are kept, and concurrent misses for one id all succeed with exactly one list
 * retained.
 */
#include <gtest/gtest.h>

#include <thread>

#include "captions/captions.h"
#include "captions/folder.h"

using namespace parlova;
using scratch::ScratchFolder;

namespace {

constexpr const char* kId = "abcdefghijk";

// One event at 0 ms lasting 10 ms with a single segment; the word is spliced in raw, so it must
// carry no quote or backslash.
std::string one_line(const std::string& word) {
    return R"({"events":[{"tStartMs":0,"dDurationMs":10,"segs":[{"utf8":")" + word + R"("}]}]})";
}

}  // namespace

TEST(ParsedCaptions, AHitIsServedFromMemoryEvenAfterTheFileChanged) {
    captions::Parsed cache;
    ScratchFolder dir;
    dir.write(std::string(kId) + ".en-orig.json3", one_line("before"));
    auto first = captions::parsed_captions(cache, dir.path(), kId);
    ASSERT_TRUE(first) << first.error();
    dir.write(std::string(kId) + ".en-orig.json3", one_line("after"));
    auto second = captions::parsed_captions(cache, dir.path(), kId);
    ASSERT_TRUE(second) << second.error();
    // Equal pointers: the second call hands back the very list the first one cached, and the
    // rewritten file goes unread.
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ((*second)->front().text, "before");
}

TEST(ParsedCaptions, AForgottenVideoIsReadAgainAndTheOthersStayInMemory) {
    captions::Parsed cache;
    ScratchFolder dir, other;
    dir.write(std::string(kId) + ".en-orig.json3", one_line("before"));
    other.write("zyxwvutsrqp.en-orig.json3", one_line("kept"));
    ASSERT_TRUE(captions::parsed_captions(cache, dir.path(), kId));
    ASSERT_TRUE(captions::parsed_captions(cache, other.path(), "zyxwvutsrqp"));
    dir.write(std::string(kId) + ".en-orig.json3", one_line("after"));
    other.write("zyxwvutsrqp.en-orig.json3", one_line("changed"));
    captions::forget_captions(cache, kId);
    auto again = captions::parsed_captions(cache, dir.path(), kId);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->front().text, "after");
    // The other video was not forgotten, so its changed file is not read and "kept" is still
    // served.
    EXPECT_EQ((*captions::parsed_captions(cache, other.path(), "zyxwvutsrqp"))->front().text, "kept");
    // The new lines are kept like any others.
    dir.write(std::string(kId) + ".en-orig.json3", one_line("later"));
    // The re-read list is cached like any other, so the "later" rewrite goes unseen.
    EXPECT_EQ((*captions::parsed_captions(cache, dir.path(), kId))->front().text, "after");
}

TEST(ParsedCaptions, FailedLoadsAreNotCachedAndEmptyListsAre) {
    captions::Parsed cache;
    ScratchFolder dir;
    auto missing = captions::parsed_captions(cache, dir.path(), kId);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "this video has no captions");
    // The failure leaves no entry behind, so the next call reads the disk again.
    EXPECT_TRUE(cache.by_id.empty());

    // An aAppend event gives no line, so this parses to an empty list, though the file's name does
    // not carry the id.
    dir.write("a.json3", R"({"events":[{"aAppend":1,"tStartMs":0,"segs":[{"utf8":"x"}]}]})");
    auto empty = captions::parsed_captions(cache, dir.path(), kId);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE((*empty)->empty());
    dir.write("a.json3", one_line("later"));
    auto still = captions::parsed_captions(cache, dir.path(), kId);
    ASSERT_TRUE(still);
    // The empty result was cached like a full one, so the "later" line is never picked up.
    EXPECT_TRUE((*still)->empty());
}

TEST(ParsedCaptions, VideosAreCachedApart) {
    captions::Parsed cache;
    ScratchFolder a, b;
    a.write("x.json3", one_line("alpha"));
    b.write("x.json3", one_line("beta"));
    auto la = captions::parsed_captions(cache, a.path(), "aaaaaaaaaaa");
    auto lb = captions::parsed_captions(cache, b.path(), "bbbbbbbbbbb");
    ASSERT_TRUE(la && lb);
    EXPECT_EQ((*la)->front().text, "alpha");
    EXPECT_EQ((*lb)->front().text, "beta");
}

TEST(ParsedCaptions, MissesThatRaceAllGetValidListsAndOneIsKept) {
    captions::Parsed cache;
    ScratchFolder dir;
    dir.write("x.json3", one_line("shared"));
    std::vector<captions::SharedLines> got(8);
    std::vector<std::thread> threads;
    for (auto& slot : got)
        threads.emplace_back([&] {
            auto lines = captions::parsed_captions(cache, dir.path(), kId);
            if (lines) slot = *lines;
        });
    for (auto& t : threads) t.join();
    // Exactly one entry survives and it is one of the lists the threads got, so racers whose list
    // was not kept still returned a valid one.
    ASSERT_EQ(cache.by_id.size(), 1u);
    const auto kept = cache.by_id.at(kId);
    bool kept_is_one_of_them = false;
    for (const auto& lines : got) {
        ASSERT_TRUE(lines);
        EXPECT_EQ(lines->front().text, "shared");
        kept_is_one_of_them = kept_is_one_of_them || lines == kept;
    }
    EXPECT_TRUE(kept_is_one_of_them);
}
