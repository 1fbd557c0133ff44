/*
 * Checks the logging unit from three sides. The first is format_line's exact text: time to the
 * second, the level padded to five characters, continuation lines indented, and colour codes only
 * on request. The second is how parse_filter and config_from_env turn a directive string into
 * levels per target. The third is the process-wide logger writing filtered records to a file once
 * installed. The LogFile fixture calls reset_for_tests before and after each test and gives each
 * test its own directory, so install can succeed once per test and no test reads another's file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "host/log.h"
#include "support/file_text.h"

namespace fs = std::filesystem;
using namespace parlova;
using log::Level;

namespace {

// 2026-12-14T02:17:19Z, the time of the documented start-up line.
std::chrono::system_clock::time_point documented_time() {
    // Whole seconds since the epoch. Tests add sub-second amounts to this value to show that
    // format_line cuts the time to the second rather than rounding it.
    return std::chrono::system_clock::time_point(std::chrono::seconds(1797214639));
}

class LogFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before anything is installed because install keeps only the first logger. Without
        // it, a logger left by an earlier test would stay, and this test's install would return
        // false.
        log::reset_for_tests();
        // The process id plus the test name keeps parallel runs of the binary, and the tests of
        // one run, from sharing a file.
        dir_ = fs::temp_directory_path() /
               ("parlova-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same pid and name left behind, so every test starts
        // from an empty directory.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Resets before deleting the directory, so no later test finds this test's logger still
        // installed.
        log::reset_for_tests();
        fs::remove_all(dir_);
    }
    // value() throws if open_file fails, which ends the test at once. Passing true for empty
    // truncates the file instead of appending to it.
    log::Output open(bool empty = false) { return log::Output::open_file(dir_ / "parlova.log", empty).value(); }
    std::string contents() const { return parlova::testing::file_text(dir_ / "parlova.log"); }
    fs::path dir_;
};

}  // namespace

// 999 ms past the second still prints that same second. INFO gets one trailing space of padding.
TEST(LogLine, MatchesTheDocumentedStartUpLineAndDropsFractionsOfASecond) {
    EXPECT_EQ(log::format_line(documented_time() + std::chrono::milliseconds(999), Level::Info, "glimt_lib",
                               "Parlova 0.1.0 starting", false),
              "[2026-12-14T02:17:19Z INFO  glimt_lib] Parlova 0.1.0 starting\n");
}

TEST(LogLine, PadsEveryLevelNameToFiveCharacters) {
    struct Case {
        Level level;
        const char* line;
    } cases[] = {
        {Level::Error, "[2026-12-14T02:17:19Z ERROR glimt_lib::dict] m\n"},
        {Level::Warn, "[2026-12-14T02:17:19Z WARN  glimt_lib::dict] m\n"},
        {Level::Info, "[2026-12-14T02:17:19Z INFO  glimt_lib::dict] m\n"},
        {Level::Debug, "[2026-12-14T02:17:19Z DEBUG glimt_lib::dict] m\n"},
        {Level::Trace, "[2026-12-14T02:17:19Z TRACE glimt_lib::dict] m\n"},
    };
    // Four-letter names get one trailing space and five-letter names none, so the target always
    // starts at the same column.
    for (const auto& c : cases)
        EXPECT_EQ(log::format_line(documented_time(), c.level, "glimt_lib::dict", "m", false), c.line);
}

// Each line after the first gets four spaces in front and keeps its own leading spaces, so "
// detail" becomes six spaces. One final newline ends the whole record.
TEST(LogLine, IndentsEveryContinuationLineByFourSpaces) {
    EXPECT_EQ(log::format_line(documented_time(), Level::Warn, "glimt_lib::download",
                               "yt-dlp failed:\nERROR: unavailable\n  detail", false),
              "[2026-12-14T02:17:19Z WARN  glimt_lib::download] yt-dlp failed:\n"
              "    ERROR: unavailable\n"
              "      detail\n");
}

// With colour, only the level word is wrapped, here in the red escape, and a reset follows it
// before the target.
TEST(LogLine, CarriesColourCodesOnlyWhenAskedTo) {
    auto plain = log::format_line(documented_time(), Level::Error, "glimt_lib", "m", false);
    auto coloured = log::format_line(documented_time(), Level::Error, "glimt_lib", "m", true);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    EXPECT_EQ(coloured, "[2026-12-14T02:17:19Z \x1b[31mERROR\x1b[0m glimt_lib] m\n");
}

// An empty string gives Info for every target, and level names match without regard to case. A
// directive naming a target also applies to that target's "::" children.
TEST(LogFilter, ReadsADefaultLevelAndLevelsPerTarget) {
    struct Case {
        const char* text;
        const char* target;
        Level level;
    } cases[] = {
        {"", "glimt_lib", Level::Info},
        {"warn", "glimt_lib::dict", Level::Warn},
        {"WARN", "glimt_lib", Level::Warn},
        {"off", "glimt_lib", Level::Off},
        {"info,glimt_lib::dict=debug", "glimt_lib::dict", Level::Debug},
        {"info,glimt_lib::dict=debug", "glimt_lib", Level::Info},
        {"info,glimt_lib::dict=debug", "glimt_lib::download", Level::Info},
        // A directive covers the targets below it, but only on a path boundary.
        {"glimt_lib=warn", "glimt_lib::update", Level::Warn},
        {"glimt_lib::dict=error", "glimt_lib::dictionary", Level::Info},
        // The longest matching directive wins, whatever the order.
        {"glimt_lib::dict=trace,glimt_lib=error", "glimt_lib::dict", Level::Trace},
        {"glimt_lib::dict=trace,glimt_lib=error", "glimt_lib::update", Level::Error},
        // A bare target lets all of its records through.
        {"error,WebKit", "WebKit", Level::Trace},
        {" debug , glimt_lib = warn ,", "glimt_lib", Level::Warn},
    };
    // ASSERT stops the loop at the first text that fails to parse, before level_for would be
    // called on an empty result.
    for (const auto& c : cases) {
        auto filter = log::parse_filter(c.text);
        ASSERT_TRUE(filter) << c.text;
        EXPECT_EQ(filter->level_for(c.target), c.level) << c.text << " for " << c.target;
    }
}

TEST(LogFilter, RefusesDirectivesThatDoNotParse) {
    // An unknown level name, an empty target and a directive with two "=" each make the whole
    // string rejected, even when a valid default comes before them.
    for (const char* text : {"glimt_lib=loud", "=debug", "info,glimt_lib=debug=trace"}) {
        EXPECT_FALSE(log::parse_filter(text)) << text;
    }
}

TEST(LogFilter, AnUnparsableVariableIsReportedAndTheDefaultApplies) {
    ::setenv("PARLOVA_LOG", "glimt_lib=loud", 1);
    ::testing::internal::CaptureStderr();
    // config_from_env reads PARLOVA_LOG. Stderr is captured only around this call, so the message
    // checked below comes from this call alone. The variable is unset right after, so later tests
    // see none.
    auto config = log::config_from_env();
    auto err = ::testing::internal::GetCapturedStderr();
    ::unsetenv("PARLOVA_LOG");
    EXPECT_NE(err.find("glimt_lib=loud"), std::string::npos) << err;
    // After a rejected value, every target falls back to Info, with no part of the bad string
    // kept.
    EXPECT_EQ(config.filter.level_for("glimt_lib"), Level::Info);
    EXPECT_EQ(config.filter.level_for("glimt_lib::dict"), Level::Info);
}

TEST(LogStyle, KnowsAlwaysAndNeverAndTreatsAnythingElseAsAutomatic) {
    EXPECT_EQ(log::parse_style("always"), log::Style::Always);
    EXPECT_EQ(log::parse_style("never"), log::Style::Never);
    // Only the exact lowercase words are recognised. Uppercase, empty or any other text gives
    // Auto.
    for (const char* other : {"", "auto", "ALWAYS", "yes"}) EXPECT_EQ(log::parse_style(other), log::Style::Auto) << other;
}

TEST_F(LogFile, TheInstalledFilterDecidesWhichRecordsReachTheFile) {
    // The default is warn, with debug for glimt_lib::dict. So info on core and trace on dict are
    // dropped, while warn on core, debug on dict and error on update get through.
    log::Config config{log::parse_filter("warn,glimt_lib::dict=debug").value(), log::Style::Auto};
    ASSERT_TRUE(log::install(config, open()));
    log::info(log::core, "info core");
    log::warn(log::core, "warn core");
    log::debug(log::dict, "debug dict");
    log::trace(log::dict, "trace dict");
    log::error(log::update, "error update");
    // enabled gives the same verdict as the filter that decides what is written.
    EXPECT_FALSE(log::enabled(Level::Info, log::core));
    EXPECT_TRUE(log::enabled(Level::Debug, log::dict));

    auto text = contents();
    EXPECT_EQ(text.find("info core"), std::string::npos);
    EXPECT_EQ(text.find("trace dict"), std::string::npos);
    // The two spaces after WARN are format_line's padding, so the file gets the same line layout
    // as format_line.
    EXPECT_NE(text.find("WARN  glimt_lib] warn core\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DEBUG glimt_lib::dict] debug dict\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR glimt_lib::update] error update\n"), std::string::npos) << text;
    // A file is no terminal: automatic style writes plain text.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

// A second install returns false and changes nothing. The trace filter is ignored, so debug stays
// filtered by the default Info, and the second file stays empty.
TEST_F(LogFile, TheFirstInstalledLoggerStays) {
    ASSERT_TRUE(log::install({}, open()));
    fs::create_directories(dir_ / "second");
    auto second = log::Output::open_file(dir_ / "second" / "parlova.log", false).value();
    EXPECT_FALSE(log::install(log::Config{log::parse_filter("trace").value(), log::Style::Always}, second));
    log::debug(log::core, "dropped");
    log::info(log::core, "kept");
    EXPECT_NE(contents().find("kept"), std::string::npos);
    EXPECT_EQ(contents().find("dropped"), std::string::npos);
    EXPECT_EQ(parlova::testing::file_text(dir_ / "second" / "parlova.log"), "");
}

// Eight threads each log 300 records of two lines, with bodies over 2000 bytes. The file is then
// read as alternating header and continuation lines, which only holds if no two records
// interleave.
TEST_F(LogFile, RecordsFromManyThreadsAreWrittenAsWholeLines) {
    ASSERT_TRUE(log::install({}, open()));
    constexpr int kThreads = 8, kEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Length 2000 + t and the letter 'a' + t make each thread's body unique, so any line
            // can be traced to its thread and checked for being whole.
            const std::string body(2000 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kEach; ++i) log::info(log::core, body + "\nmore");
        });
    }
    for (auto& th : threads) th.join();

    std::istringstream in(contents());
    std::vector<int> counts(kThreads, 0);
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        // Odd-numbered lines must be the "    more" continuation of the record above; any
        // interleaving breaks this pairing.
        if (lines % 2 == 1) {
            EXPECT_EQ(line, "    more");
            continue;
        }
        auto start = line.find("] ");
        ASSERT_NE(start, std::string::npos) << line.substr(0, 80);
        std::string body = line.substr(start + 2);
        // The thread index comes back from the first letter: 'c' gives 2, which means a body of
        // 2002 'c's.
        int t = body.empty() ? -1 : body[0] - 'a';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 80);
        EXPECT_EQ(body, std::string(2000 + t, static_cast<char>('a' + t)));
        ++counts[t];
    }
    // 8 threads × 300 records × 2 lines gives 4800 lines.
    EXPECT_EQ(lines, 2 * kThreads * kEach);
    for (int c : counts) EXPECT_EQ(c, kEach);
}

TEST_F(LogFile, OpeningEmptiesOrAppendsAsAsked) {
    // Seeds the file directly, before any Output opens it.
    std::ofstream(dir_ / "parlova.log") << "old\n";
    { open(false).write_line("appended\n"); }
    EXPECT_EQ(contents(), "old\nappended\n");
    { open(true).write_line("fresh\n"); }
    EXPECT_EQ(contents(), "fresh\n");
    // Opening a file inside a missing directory gives an empty result, and no directory is made.
    EXPECT_FALSE(log::Output::open_file(dir_ / "missing" / "parlova.log", false));
}
