/*
 * Checks the update layer as the program uses it, with a Pending state registered with the host, a
 * real logger on a file and an event sink that records each emitted event. The fixture sets this
 * up in the order start-up does and points Pending's settings at a loopback ReleaseServer running
 * version 0.1.0. Tests publish a release, call check_for_update or install_update, then compare
 * the log lines (time stamps removed), the pending version and the events. Anything that would
 * start an installer or end the process runs in a fast death-test child, so this process keeps its
 * state.
 */
#include "update/update.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "host/log.h"
#include "host/runtime.h"
#include "lib/dispatch.h"
#include "release_server.h"
#include "update/state.h"
#include "support/file_text.h"
#include "support/wait.h"
#include "support/reply_capture.h"

namespace parlova::update {
namespace {

namespace fs = std::filesystem;
using parlova::testing::file_text;
using test::write_text;

// The program's side against a loopback update server: a real logger on a file, a recorder of the
// emitted events and the `Pending` state, as start-up registers them.
class ProgramSide : public ::testing::Test {
protected:
    void SetUp() override {
        // All states are reset before the new Pending is registered, so host::state<Pending>()
        // finds this test's object.
        host::reset_states_for_tests();
        host::manage(std::make_shared<Pending>());
        log::reset_for_tests();
        auto out = log::Output::open_file(log_file(), true);
        ASSERT_TRUE(out.has_value());
        log::install(log::Config{}, std::move(*out));
        // The sink's lambda captures this. The events vector is guarded by m, which
        // recorded_events also takes.
        host::set_event_sink([this](const std::string& name, const std::string& payload) {
            std::lock_guard lock(m);
            events.push_back(name + " " + payload);
        });
        // Every test starts from the running version 0.1.0, against this fixture's server and its
        // key.
        pending().settings = server.settings("0.1.0");
    }
    void TearDown() override {
        // The sink holds a pointer to this fixture, so it is cleared before the fixture goes away.
        host::set_event_sink(nullptr);
        log::reset_for_tests();
        host::reset_states_for_tests();
    }

    fs::path log_file() const { return server.root() / "parlova.log"; }
    // The log's lines without their time stamps ("INFO  glimt_lib::update] update: up to date").
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(file_text(log_file()));
        // Everything up to and including the first space is dropped, so "T1 INFO  x" becomes "INFO
        // x". On a line with no space, find gives npos, npos + 1 wraps to 0, and the whole line is
        // kept.
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }
    // The state start-up registers, which the commands find too.
    static Pending& pending() { return host::state<Pending>(); }
    std::vector<std::string> recorded_events() {
        std::lock_guard lock(m);
        return events;
    }
    std::optional<std::string> pending_version() {
        auto& p = pending();
        // Pending's update field is read under its own mutex.
        std::lock_guard lock(p.mutex);
        if (!p.update) return std::nullopt;
        return p.update->version;
    }
    std::string stand_in() const {
        auto rec = record().string();
        return "#!/bin/sh\necho \"$@\" > '" + rec + ".tmp' && mv '" + rec + ".tmp' '" + rec + "'\n";
    }
    fs::path record() const { return server.root() / "installer-record"; }
    fs::path package() const { return server.served() / "parlova-0.2.0-installer"; }

    test::ReleaseServer server;
    std::mutex m;
    std::vector<std::string> events;
};

TEST_F(ProgramSide, ANewerReleaseIsLoggedKeptAndAnnouncedWithItsVersion) {
    server.publish("0.2.0", stand_in());
    check_for_update(pending());
    EXPECT_EQ(log_lines(), std::vector<std::string>{"INFO  glimt_lib::update] update: 0.2.0 available (running 0.1.0)"});
    EXPECT_EQ(pending_version(), "0.2.0");
    EXPECT_EQ(recorded_events(), std::vector<std::string>{"update \"0.2.0\""});
}

TEST_F(ProgramSide, TheStartUpCheckRemovesAnEarlierRunsDownloadWhateverItFinds) {
    const fs::path temp = server.root() / "tmp";
    fs::create_directories(temp / "parlova-update-Old123");
    write_text(temp / "parlova-update-Old123/parlova-0.2.0-installer", std::string(4096, 'x'));
    const char* saved = std::getenv("TMPDIR");
    // The value is copied into a string, because the pointer getenv returns need not stay valid
    // once setenv changes the variable.
    const std::optional<std::string> saved_tmpdir = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TMPDIR", temp.c_str(), 1);
    // The folder named like a download is removed even though the check then fails with 404.
    // Clean-up does not depend on the check succeeding.
    check_for_update(pending());  // nothing published: the check itself fails
    if (saved_tmpdir) ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_FALSE(fs::exists(temp / "parlova-update-Old123"));
    EXPECT_EQ(log_lines(), std::vector<std::string>{
                               "WARN  glimt_lib::update] update check: the update server answered HTTP 404 Not Found"});
}

TEST_F(ProgramSide, UpdateWaitingAnswersTheTextOfTheEventAlsoAfterAFailedInstall) {
    // The lambda dispatches the update_waiting command and formats the reply as "ok " or "err "
    // followed by its text. "<no answer>" stands for a command that never replied.
    auto waiting = [] {
        parlova::testing::ReplyCapture capture;
        auto call = capture.call("update_waiting");
        EXPECT_TRUE(dispatch_command(call));
        const auto answer = capture.answer().value_or(parlova::testing::Answer{false, "<no answer>"});
        return (answer.ok ? "ok " : "err ") + answer.text;
    };
    // Before any check, the command answers JSON null.
    EXPECT_EQ(waiting(), "ok null");
    server.publish("0.2.0", stand_in());
    check_for_update(pending());
    ASSERT_EQ(recorded_events(), std::vector<std::string>{"update \"0.2.0\""});
    EXPECT_EQ(waiting(), "ok \"0.2.0\"");
    fs::remove(package());
    // With the package removed the install fails, yet the command still answers the version that
    // was announced.
    EXPECT_FALSE(install_update(pending()).has_value());
    EXPECT_EQ(waiting(), "ok \"0.2.0\"");
}

TEST_F(ProgramSide, NoNewerReleaseIsLoggedAsUpToDateWithoutAnEvent) {
    for (const char* remote : {"0.1.0", "0.0.9", "0.1.0-beta"}) {
        // Each publish overwrites latest.json, so each check sees only the version given on that
        // pass.
        server.publish(remote, stand_in());
        check_for_update(pending());
        EXPECT_EQ(log_lines().back(), "INFO  glimt_lib::update] update: up to date") << remote;
    }
    // Three lines for three checks shows that an up-to-date check logs nothing besides its one
    // line.
    EXPECT_EQ(log_lines().size(), 3u);
    EXPECT_EQ(pending_version(), std::nullopt);
    EXPECT_TRUE(recorded_events().empty());
}

TEST_F(ProgramSide, AFailedCheckIsOneWarningWithTheFacilitysText) {
    check_for_update(pending());  // nothing published: the server answers 404
    auto settings = server.settings("0.1.0");
    // This key text cannot be parsed, so the second check fails while building and logs one
    // warning, like the server failure before it.
    settings.pubkey = "PUBKEY_PLACEHOLDER";
    pending().settings = settings;
    check_for_update(pending());
    EXPECT_EQ(log_lines(), (std::vector<std::string>{
                               "WARN  glimt_lib::update] update check: the update server answered HTTP 404 Not Found",
                               "WARN  glimt_lib::update] update check: the update's public key is not a minisign public key",
                           }));
    EXPECT_EQ(pending_version(), std::nullopt);
    EXPECT_TRUE(recorded_events().empty());
}

TEST_F(ProgramSide, InstallingWithNothingPendingIsRefused) {
    auto r = install_update(pending());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "no update waiting");
    // The refusal comes before anything is logged.
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(ProgramSide, AFailedInstallAnswersTheFacilitysTextAndTheUpdateStaysOffered) {
    server.publish("0.2.0", stand_in());
    check_for_update(pending());
    auto good = file_text(package());

    fs::remove(package());
    auto first = install_update(pending());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "the update server answered HTTP 404 Not Found");
    EXPECT_EQ(pending_version(), "0.2.0");

    // A second call goes to the server again and meets the package's new fault.
    write_text(package(), good + "#", true);
    auto second = install_update(pending());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "signature does not match the update's public key");
    EXPECT_EQ(pending_version(), "0.2.0");

    EXPECT_FALSE(pending().installer_launched.load());
    EXPECT_FALSE(fs::exists(record()));
    auto lines = log_lines();
    // Both failed attempts logged "installing" before they failed.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO  glimt_lib::update] update: installing 0.2.0"), 2);
}

TEST_F(ProgramSide, ASecondInstallAfterAFailedOneStartsTheInstallerAndEndsTheProgram) {
    server.publish("0.2.0", stand_in());
    check_for_update(pending());
    auto good = file_text(package());
    fs::remove(package());
    // The "fast" style forks at this point, so the child uses the same server, folders and Pending
    // state.
    GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this fixture's server and folders
    EXPECT_EXIT(
        {
            ::setenv("TMPDIR", server.root().c_str(), 1);
            bool cleaned = false;
            host::on_before_exit([&] { cleaned = true; });
            auto first = install_update(pending());
            if (first || pending().installer_launched.load() || cleaned) std::_Exit(4);
            write_text(package(), good, true);
            auto second = install_update(pending());
            std::fprintf(stderr, "returned: %s\n", second ? "success" : second.error().c_str());
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(parlova::testing::wait_until([&] { return fs::exists(record()); }));
    EXPECT_EQ(file_text(record()), "--passive\n");
}

TEST_F(ProgramSide, TheHookSetsTheFlagAndRunsTheHostsCleanUp) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the flag is never cleared: keep it out of this process
    EXPECT_EXIT(
        {
            bool cleaned = false;
            host::on_before_exit([&] { cleaned = pending().installer_launched.load(); });  // the flag comes first
            mark_installer_launched(pending());
            std::_Exit(pending().installer_launched.load() && cleaned ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace parlova::update
