/*
 * Tests the yt-dlp glue: pulling the 11-character video id out of pasted text, the fixed argument
 * list given to yt-dlp, where ffmpeg is looked for, turning progress lines into a fraction,
 * mapping log lines to a download stage, and sorting error text into a failure cause. Each table
 * test runs every case and prints the input on a mismatch, so one bad case does not hide the
 * others. The last test takes real error lines from a fixture file instead of writing them inline.
 */
#include "download/ytdlp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "download/library.h"

using namespace parlova::download;

TEST(ExtractVideoId, FindsTheIdAfterEachLinkMarkerAndInBareText) {
    // The link prefixes come from the library's own constants, so the cases build links exactly
    // the way the extractor searches for them.
    const std::string page(kWatchPage);
    const std::string short_host(kShortLinkHost);
    const std::string player(kPlayerPathMarker);
    // Each case pairs pasted text with the id expected, or nullopt when none should be found.
    struct Case {
        std::string text;
        std::optional<std::string> id;
    } cases[] = {
        {page + "?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {page + "?v=dQw4w9WgXcQ&t=42s", "dQw4w9WgXcQ"},
        {"see " + page + "?v=dQw4w9WgXcQ!", "dQw4w9WgXcQ"},
        // Twelve id characters after "?v=" are passed over, and so is a short run.
        {page + "?v=dQw4w9WgXcQQ", std::nullopt},
        {page + "?v=short", std::nullopt},
        // "&v=" only counts when "?v=" gave nothing.
        {page + "?list=x&v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {page + "?v=AAAAAAAAAAA&v=BBBBBBBBBBB", "AAAAAAAAAAA"},
        {page + "?v=bad&x=1&v=BBBBBBBBBBB", "BBBBBBBBBBB"},
        // The second "?v=" gives the id when the first has a short run.
        {page + "?v=abc " + page + "?v=CCCCCCCCCCC", "CCCCCCCCCCC"},
        {"https://" + short_host + "/dQw4w9WgXcQ?si=xyz", "dQw4w9WgXcQ"},
        {"https://www.example.com/shorts/Sh0rt_Vid-1", "Sh0rt_Vid-1"},
        {"https://www.example.com/live/L1ve-Stream", "L1ve-Stream"},
        {"https://www.example.com" + player + "EmBeDdEd_01?start=3", "EmBeDdEd_01"},
        // Bare ids, white space around them allowed (Unicode white space too).
        {"dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"  \tdQw4w9WgXcQ \n", "dQw4w9WgXcQ"},
        {"\u3000dQw4w9WgXcQ\u00a0", "dQw4w9WgXcQ"},
        {"dQw4w9W.XcQ", std::nullopt},
        {"dQw4w9WgXc", std::nullopt},
        {"dQw 4w9WgXcQ", std::nullopt},
        {"", std::nullopt},
        // Markers are matched case-sensitively.
        {page + "?V=dQw4w9WgXcQ", std::nullopt},
    };
    // Comparing optionals checks both that an id was found and which one.
    for (const auto& c : cases) EXPECT_EQ(extract_video_id(c.text), c.id) << c.text;
}

// The Linux forms of the argument list and the sidecar; the Windows forms are checked in
// tests/host/windows/platform_test.cpp.
#if !defined(_WIN32)
TEST(YtdlpArgs, AreTheFixedListWithTheWatchLinkLastAfterTheSeparator) {
    // The link, library folder and ffmpeg path are plain inputs; the test checks that each lands
    // unchanged in its slot.
    auto args = ytdlp_args("https://site.example/watch?v=dQw4w9WgXcQ", "/home/u/Videos/Parlova",
                           "/opt/parlova/ffmpeg");
    // The count is asserted first so a length mismatch stops the test before the
    // element-by-element comparison.
    ASSERT_EQ(args.size(), 31u);
    // The link comes last, after the -- separator, so yt-dlp reads it as a link and not as an
    // option. The two -o templates put the video and its info JSON into a folder named by the id
    // under the library. The progress template prints downloaded bytes, total and estimate after a
    // marker, which is the line form progress_fraction reads.
    const std::vector<std::string> expected = {
        "--no-playlist", "--newline", "--no-colors", "--encoding", "utf-8", "-f",
        "bv*[height<=720][vcodec^=avc1]+ba[ext=m4a]/b[height<=720][vcodec^=avc1]/bv*[height<=720]+ba/"
        "b[height<=720]/b",
        "--merge-output-format", "mp4", "--write-auto-subs", "--sub-langs", "en-orig", "--sub-format",
        "json3", "--write-info-json", "--retries", "10", "--fragment-retries", "10", "--socket-timeout",
        "30", "--progress-template",
        "download:GLIMT_PROGRESS %(progress.downloaded_bytes)s %(progress.total_bytes)s "
        "%(progress.total_bytes_estimate)s",
        "--ffmpeg-location", "/opt/parlova/ffmpeg", "-o", "/home/u/Videos/Parlova/%(id)s/%(id)s.%(ext)s",
        "-o", "infojson:/home/u/Videos/Parlova/%(id)s/info", "--",
        "https://site.example/watch?v=dQw4w9WgXcQ"};
    EXPECT_EQ(args, expected);
}

TEST(YtdlpArgs, FindFfmpegBesideTheExecutable) {
    // ffmpeg_path must name a file called ffmpeg in the folder of the running executable, which
    // /proc/self/exe links to on Linux.
    auto p = ffmpeg_path();
    EXPECT_EQ(p.filename(), "ffmpeg");
    EXPECT_EQ(p.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}
#endif

TEST(ProgressFraction, DividesByTheTotalOrElseTheEstimate) {
    // A line is the marker, then downloaded bytes, total and estimate, with NA where yt-dlp has no
    // value. The total is used when present and the estimate only when the total is NA. A total of
    // 0 gives nothing rather than a division by zero. 4096 of 1024 gives 1.0, so the fraction is
    // capped. The marker must open the line, with no space before it.
    struct Case {
        std::string line;
        std::optional<double> fraction;
    } cases[] = {
        {"GLIMT_PROGRESS 512 1024 NA", 0.5},
        {"GLIMT_PROGRESS 512 NA 2048", 0.25},
        {"GLIMT_PROGRESS 4096 1024 NA", 1.0},
        {"GLIMT_PROGRESS 1048576 NA 12345678.0", 1048576 / 12345678.0},
        {"GLIMT_PROGRESS   512\t 1024  NA", 0.5},
        {"GLIMT_PROGRESS 512 NA NA", std::nullopt},
        {"GLIMT_PROGRESS NA 1024 2048", std::nullopt},
        {"GLIMT_PROGRESS 512 0 2048", std::nullopt},  // a total of 0 is a value: no estimate then
        {"GLIMT_PROGRESS 512", std::nullopt},
        {"GLIMT_PROGRESS", std::nullopt},
        {"GLIMT_PROGRESS NA 10485760 NA", std::nullopt},
        {"[download]  45.3% of   10.00MiB at    1.23MiB/s ETA 00:05", std::nullopt},
        {" GLIMT_PROGRESS 512 1024 NA", std::nullopt},
    };
    for (const auto& c : cases) {
        auto f = progress_fraction(c.line);
        // Presence is asserted before the value, so an empty optional is never dereferenced.
        ASSERT_EQ(f.has_value(), c.fraction.has_value()) << c.line;
        // EXPECT_DOUBLE_EQ allows a few units of rounding, so 1048576 / 12345678.0 matches even
        // when the parser computes it its own way.
        if (f) EXPECT_DOUBLE_EQ(*f, *c.fraction) << c.line;
    }
}

TEST(StageOfLine, ReadsTheStageThatALogLineAnnounces) {
    // On a Destination line the stage comes from the text after the last dot, in any letter case:
    // m4a, opus and mp3 mean audio, json3 means captions, and anything else, or no dot at all,
    // means video. A subtitle-writing line means captions and the capitalised Merger tag means
    // merging. Progress lines, metadata lines and other lines give no stage.
    struct Case {
        std::string line;
        std::optional<Stage> stage;
    } cases[] = {
        {"[download] Destination: /v/Parlova/abc/abc.f136.mp4", Stage::Video},
        {"[download] Destination: /v/Parlova/abc/a.b.c.webm", Stage::Video},
        {"[download] Destination: /v/Parlova/abc/abc.f140.M4A", Stage::Audio},
        {"[download] Destination: /v/x.opus", Stage::Audio},
        {"[download] Destination: /v/x.mp3", Stage::Audio},
        {"[download] Destination: /v/Parlova/abc/abc.en-orig.json3", Stage::Captions},
        {"[download] Destination: noextension", Stage::Video},
        {"[download] Destination: mp3", Stage::Audio},  // no dot: the whole text is the extension
        {"[info] Writing video subtitles to: /v/Parlova/abc/abc.en-orig.json3", Stage::Captions},
        {"[Merger] Merging formats into \"/v/Parlova/abc/abc.mp4\"", Stage::Merging},
        {"[download]  45.3% of   10.00MiB at    1.23MiB/s ETA 00:05", std::nullopt},
        {"[info] Writing video metadata as JSON to: /v/Parlova/abc/info.info.json", std::nullopt},
        {"[merger] Merging formats", std::nullopt},
        {"[youtube] abc: Downloading webpage", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(stage_of_line(c.line), c.stage) << c.line;
}

TEST(ClassifyFailure, TakesTheFirstMatchingTextOfTheTableInAnyLetterCase) {
    // The text is searched for a table of phrases in any letter case, and the first hit decides
    // the cause; with no hit the cause is Other. Because try again later comes before video
    // unavailable in the table, a text holding both is a network failure.
    struct Case {
        std::string text;
        Cause cause;
    } cases[] = {
        // The network test of "try again later" comes before "video unavailable".
        {"ERROR: VIDEO UNAVAILABLE. This content isn't available, try again later.", Cause::Network},
        {"ERROR: [youtube] XyHm0BmtLHg: Video unavailable\n", Cause::Unavailable},
        {"ERROR: [youtube] x: Private Video. Sign in if you've been granted access", Cause::Unavailable},
        {"ERROR: unable to download video data: HTTP Error 403: Forbidden", Cause::Network},
        {"ERROR: Unable to download video subtitles for 'fr': HTTP ERROR 429: Too Many Requests",
         Cause::Network},
        // The age gate is unavailable even though its hint text mentions nothing of the network.
        {"ERROR: [youtube] zmBr_gc2riE: Sign in to confirm your age. This video may be inappropriate "
         "for some users.",
         Cause::Unavailable},
        {"ERROR: [youtube] Mr_0pQ8vlEQ: Sign in to confirm you\u2019re not a bot.", Cause::Network},
        {"ERROR: [youtube+GetPOT] zDDmqpnkPy8: This live event will begin in 2 days.", Cause::Unavailable},
        {"ERROR: [youtube] h7aSM88pUv8: Join this channel to get access to members-only content",
         Cause::Unavailable},
        {"ERROR: [generic] Unable to download webpage: ([Errno 11002] getaddrinfo failed)", Cause::Network},
        {"ERROR: Unsupported URL: https://example.com/", Cause::Unavailable},
        {"The read operation timed out", Cause::Network},
        {"sslv3 alert", Cause::Network},  // a plain substring test
        {"Permission denied", Cause::Other},
        {"no YouTube video id in the pasted text", Cause::Other},
        {"yt-dlp exited with Some(1)\n[info] something", Cause::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_failure(c.text), c.cause) << c.text;
}

TEST(ClassifyFailure, SortsTheCollectedRealErrorLines) {
    // The fixture is a Markdown file of collected yt-dlp messages, with each error line inside
    // backticks.
    std::ifstream in(std::string(PARLOVA_FIXTURES_DIR) + "/ytdlp/messages.md");
    ASSERT_TRUE(in) << "no fixture at " PARLOVA_FIXTURES_DIR "/ytdlp/messages.md";
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Finds the first match of the needle and returns the whole backtick-quoted span around it, so
    // each check classifies the complete real line and not just the prefix used to find it.
    auto line_with = [&](std::string_view needle) {
        auto at = text.find(needle);
        EXPECT_NE(at, std::string::npos) << needle;
        // rfind from the match finds the opening backtick, +1 steps past it, and the next backtick
        // after the match ends the span.
        auto start = text.rfind('`', at) + 1;
        return text.substr(start, text.find('`', at) - start);
    };
    EXPECT_EQ(classify_failure(line_with("ERROR: [youtube] Mr_0pQ8vlEQ")), Cause::Network);
    EXPECT_EQ(classify_failure(line_with("ERROR: [youtube] XyHm0BmtLHg")), Cause::Unavailable);
    EXPECT_EQ(classify_failure(line_with("ERROR: unable to download video data")), Cause::Network);
    EXPECT_EQ(classify_failure(line_with("ERROR: Unable to download video subtitles")), Cause::Network);
    // This collected line matches no phrase of the table, so it is expected to fall to Other.
    EXPECT_EQ(classify_failure(line_with("ERROR: [youtube+GetPOT] CviUGzWvm6w")), Cause::Other);
}
