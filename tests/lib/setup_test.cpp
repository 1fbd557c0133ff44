/*
 * Tests setup_app's logging start-up. Each test gets a fresh temporary root whose "state" and
 * "data" folders become XDG_STATE_HOME and XDG_DATA_HOME, with a usable dictionary pack already
 * written and the update settings emptied, so the work setup spawns ends quickly and always the
 * same way. Tests read the log file back, either matching the whole text against kStartUpLine or
 * searching it for single records. Where the spawned lines must be present, drain_runtime runs
 * before the file is read, and TearDown drains again so a late warning lands in the test that
 * caused it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "dict/fixture_pack.h"
#include "dict/state.h"
#include "host/log.h"
#include "host/runtime.h"
#include "host/updater.h"
#include "update/state.h"
#include "lib/setup.h"
#include "support/file_text.h"

namespace fs = std::filesystem;
using namespace parlova;

namespace {

// The start-up record, then the dictionary's line for the usable pack each test finds in place and
// the spawned update check's one warning (the tests' updater has no settings), in either order.
const std::string kTime = R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )";
const std::string kPackReady = kTime + R"(INFO  glimt_lib::dict\] dict: pack ready\n)";
const std::string kCheckWarning =
    kTime + R"(WARN  glimt_lib::update\] update check: the update endpoint "" is not an HTTPS address\n)";
// regex_match must cover the whole text, so the file has to hold exactly the starting record
// followed by both spawned lines; any extra record, such as a debug line, makes the match fail.
const std::regex kStartUpLine(kTime + R"(INFO  glimt_lib\] Parlova 0\.1\.0 starting\n)" + "(" + kPackReady +
                              kCheckWarning + "|" + kCheckWarning + kPackReady + ")");

// Each test gets its own state folder (where the log folder lives) and a clean environment.
class SetupHook : public ::testing::Test {
protected:
    void SetUp() override {
        // Dropping any logger a previous test installed makes setup_app install its own again.
        log::reset_for_tests();
        // The process id and test name keep parallel runs and different tests out of each other's
        // folders; remove_all then clears whatever an interrupted earlier run left behind.
        root_ = fs::temp_directory_path() /
                ("parlova-setup-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        // HOME is saved because one case below unsets it, and TearDown puts it back.
        home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        // A usable pack in place, so the hook's dictionary step opens it and downloads nothing.
        host::reset_states_for_tests();
        // The states are reset first and then registered fresh, so a Dict or Pending left by an
        // earlier test is never reused; the update settings are set through this same Pending
        // further down.
        host::manage(std::make_shared<dict::Dict>());
        host::manage(std::make_shared<update::Pending>());
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        // The pack must sit at <data home>/com.kelvo.glimt/packs/en-zh.sqlite before setup_app
        // runs, or its dictionary step would look for a download.
        dict_fixture::write_pack(root_ / "data" / "com.kelvo.glimt" / "packs" / "en-zh.sqlite", {});
        ::unsetenv("PARLOVA_LOG");
        ::unsetenv("PARLOVA_LOG_STYLE");
        // The hook's update check then ends at once, offline, with one warning.
        host::state<update::Pending>().settings = {};
    }
    void TearDown() override {
        host::drain_runtime();  // the check's warning belongs to this test's log
        log::reset_for_tests();
        ::unsetenv("PARLOVA_LOG");
        ::unsetenv("PARLOVA_LOG_STYLE");
        ::setenv("HOME", home_.c_str(), 1);
        fs::remove_all(root_);
    }
    // Mirrors <XDG_STATE_HOME>/com.kelvo.glimt/logs; if setup's folder changes, every file check
    // here fails.
    fs::path log_dir() const { return root_ / "state" / "com.kelvo.glimt" / "logs"; }
    fs::path log_file() const { return log_dir() / "parlova.log"; }
    fs::path root_;
    std::string home_;
};

}  // namespace

TEST_F(SetupHook, CreatesTheLogFolderAndWritesTheStartUpRecord) {
    ASSERT_TRUE(setup_app());
    host::drain_runtime();
    EXPECT_TRUE(std::regex_match(parlova::testing::file_text(log_file()), kStartUpLine)) << parlova::testing::file_text(log_file());
}

// The limit is 2,097,152 bytes (2 MiB). A file of exactly that length is kept and appended to,
// while one byte more gets it emptied before the start-up record is written.
TEST_F(SetupHook, AppendsUpToTheSizeLimitAndEmptiesALongerFile) {
    struct Case {
        std::uintmax_t length;
        bool emptied;
    } cases[] = {{0, false}, {2'097'152, false}, {2'097'153, true}};
    for (const auto& c : cases) {
        // Resetting in every case makes setup_app open the file again and look at its seeded size.
        log::reset_for_tests();
        fs::create_directories(log_dir());
        { std::ofstream(log_file(), std::ios::binary) << std::string(c.length, 'x'); }
        ASSERT_TRUE(setup_app());
        host::drain_runtime();
        std::string text = parlova::testing::file_text(log_file());
        // For a kept file, only the text after the seeded bytes is matched; min stops substr from
        // throwing when the file came out shorter than the seed, so that case fails as a normal
        // mismatch.
        std::string tail = c.emptied ? text : text.substr(std::min<std::size_t>(c.length, text.size()));
        EXPECT_TRUE(std::regex_match(tail, kStartUpLine)) << c.length;
        // The seeded bytes must still lead the file unchanged, which shows it was appended to
        // rather than rewritten.
        if (!c.emptied) EXPECT_EQ(text.substr(0, c.length), std::string(c.length, 'x')) << c.length;
    }
}

TEST_F(SetupHook, TheDefaultFilterPassesInfoAndAboveButNotDebug) {
    ASSERT_TRUE(setup_app());
    log::error(log::dict, "an error");
    log::warn(log::download, "a warning");
    log::info(log::update, "some info");
    log::debug(log::core, "some debug");
    std::string text = parlova::testing::file_text(log_file());
    // Level names are padded to five characters, so WARN and INFO are followed by two spaces.
    EXPECT_NE(text.find("ERROR glimt_lib::dict] an error\n"), std::string::npos);
    EXPECT_NE(text.find("WARN  glimt_lib::download] a warning\n"), std::string::npos);
    EXPECT_NE(text.find("INFO  glimt_lib::update] some info\n"), std::string::npos);
    EXPECT_EQ(text.find("some debug"), std::string::npos);
}

// With PARLOVA_LOG=warn the INFO start-up record is dropped, and a record for the core target
// prints as plain glimt_lib with no suffix.
TEST_F(SetupHook, AWarnFilterLeavesOutTheStartUpRecord) {
    ::setenv("PARLOVA_LOG", "warn", 1);
    ASSERT_TRUE(setup_app());
    log::warn(log::core, "a warning");
    std::string text = parlova::testing::file_text(log_file());
    EXPECT_EQ(text.find("starting"), std::string::npos) << text;
    EXPECT_NE(text.find("WARN  glimt_lib] a warning\n"), std::string::npos) << text;
}

// Colour escapes reach the file only for "always"; unset, "never" and "auto" all give plain text.
TEST_F(SetupHook, WritesColourCodesToTheFileOnlyWhenTheStyleIsAlways) {
    struct Case {
        const char* style;
        bool colour;
    } cases[] = {{nullptr, false}, {"never", false}, {"auto", false}, {"always", true}};
    for (const auto& c : cases) {
        log::reset_for_tests();
        // The log folder is removed in each case, so text written in an earlier case cannot
        // satisfy this case's search.
        fs::remove_all(log_dir());
        if (c.style) ::setenv("PARLOVA_LOG_STYLE", c.style, 1);
        else ::unsetenv("PARLOVA_LOG_STYLE");
        ASSERT_TRUE(setup_app());
        std::string text = parlova::testing::file_text(log_file());
        EXPECT_EQ(text.find("\x1b[") != std::string::npos, c.colour) << (c.style ? c.style : "unset");
        EXPECT_NE(text.find("Parlova 0.1.0 starting\n"), std::string::npos);
    }
}

// Two ways of losing the log folder: its parent is a plain file, or no state or home variable is
// set at all.
TEST_F(SetupHook, WithoutAWritableLogFolderRecordsGoToStandardErrorAndSetupSucceeds) {
    struct Case {
        const char* what;
        void (*arrange)(const fs::path& root);
    } cases[] = {
        // The state folder is a file, so the log folder can be neither created nor written.
        {"log folder uncreatable", [](const fs::path& root) { std::ofstream(root / "state") << "x"; }},
        {"no log folder at all",
         [](const fs::path&) {
             ::unsetenv("XDG_STATE_HOME");
             ::unsetenv("HOME");
         }},
    };
    for (const auto& c : cases) {
        log::reset_for_tests();
        c.arrange(root_);
        ::testing::internal::CaptureStderr();
        auto result = setup_app();
        log::warn(log::core, "still logging");
        // Standard error is read only after the extra warning, so both records are captured; HOME
        // and XDG_STATE_HOME are restored right after, for the next case and TearDown.
        std::string err = ::testing::internal::GetCapturedStderr();
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        EXPECT_TRUE(result) << c.what;
        EXPECT_NE(err.find("INFO  glimt_lib] Parlova 0.1.0 starting\n"), std::string::npos) << c.what << err;
        EXPECT_NE(err.find("WARN  glimt_lib] still logging\n"), std::string::npos) << c.what << err;
    }
}

TEST_F(SetupHook, ALoggerInstalledEarlierStays) {
    fs::create_directories(root_ / "first");
    // Installs a logger on another file before setup runs; the start-up record then appearing in
    // that file shows setup_app succeeds without replacing it.
    ASSERT_TRUE(log::install({}, log::Output::open_file(root_ / "first" / "x.log", false).value()));
    ASSERT_TRUE(setup_app());
    EXPECT_NE(parlova::testing::file_text(root_ / "first" / "x.log").find("Parlova 0.1.0 starting"), std::string::npos);
}
