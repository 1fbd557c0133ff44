/*
 * Runs shell scripts as child processes through host::spawn_program and checks the events read
 * back from them. start prepends "-c" and the script to any caller arguments for /bin/sh and
 * throws on a spawn error, so each test gets a live host::Child or fails at once. drain then pulls
 * events with a 30-second wait each, sorting Stdout and Stderr lines apart until the Terminated
 * event. running reads /proc to tell whether a process the child started still exists. The tests
 * cover line splitting, exit codes and signals, environment and working folder, process group,
 * signal dispositions, and kill.
 */
#include "host/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

using namespace parlova;
using Kind = host::ChildEvent::Kind;
using namespace std::chrono_literals;

namespace {

// Each stream's lines in arrival order, the exit code carried by the Terminated event (empty when
// the child had none), and whether that event arrived at all.
struct Outcome {
    std::vector<std::string> out, err;
    std::optional<int> code;
    bool terminated = false;
};

host::Child start(const std::string& script, host::SpawnOptions options = {}) {
    options.args.insert(options.args.begin(), {"-c", script});
    auto child = host::spawn_program("/bin/sh", options);
    if (!child) throw std::runtime_error(child.error());
    return *child;
}

Outcome drain(host::Child& child) {
    Outcome o;
    // The loop also ends when next_for yields nothing within 30 seconds, so a hung child leaves
    // terminated false and the test fails instead of blocking.
    while (auto e = child.next_for(30s)) {
        if (e->kind == Kind::Stdout) o.out.push_back(e->line);
        if (e->kind == Kind::Stderr) o.err.push_back(e->line);
        if (e->kind == Kind::Terminated) {
            o.terminated = true;
            o.code = e->exit_code;
            break;
        }
    }
    return o;
}

bool running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name in stat is inside parentheses and may itself hold ')' or spaces, so the state
    // letter is taken two characters past the last ')': "123 (sh) S 1 ..." gives 'S'. An
    // unreadable file gives empty text and counts as not running, and a zombie ('Z') counts as
    // ended.
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace

TEST(ChildProcess, DeliversEachStreamsLinesInOrderThenTheExitCodeThenNothing) {
    // "one\r\n" checks that a carriage return before the break is dropped, "\n\n" that an empty
    // line is kept, and the unterminated "three" that a last line without a break is still
    // delivered.
    auto child = start("printf 'one\\r\\ntwo\\n\\nthree'; printf 'e1\\ne2\\n' >&2; exit 3");
    auto o = drain(child);
    EXPECT_EQ(o.out, (std::vector<std::string>{"one", "two", "", "three"}));
    EXPECT_EQ(o.err, (std::vector<std::string>{"e1", "e2"}));
    EXPECT_TRUE(o.terminated);
    EXPECT_EQ(o.code, 3);
    EXPECT_TRUE(child.finished());
    // Once Terminated has been delivered, no further event comes.
    EXPECT_FALSE(child.next());
}

TEST(ChildProcess, KeepsManyLinesAndLongLinesWhole) {
    // 5000 short lines and then one 200000-byte line of 'x' closed by echo's break, so 5001 lines.
    auto child = start("i=0; while [ $i -lt 5000 ]; do echo \"line $i\"; i=$((i+1)); done; "
                       "head -c 200000 /dev/zero | tr '\\0' x; echo");
    auto o = drain(child);
    ASSERT_EQ(o.out.size(), 5001u);
    EXPECT_EQ(o.out[4999], "line 4999");
    EXPECT_EQ(o.out[5000], std::string(200000, 'x'));
    EXPECT_EQ(o.code, 0);
}

TEST(ChildProcess, ReportsNoExitCodeForAChildEndedBySignal) {
    // $$ is the shell's own pid, so the shell dies by SIGKILL and never exits normally.
    auto child = start("kill -9 $$");
    auto o = drain(child);
    EXPECT_TRUE(o.terminated);
    EXPECT_EQ(o.code, std::nullopt);
}

TEST(ChildProcess, FailsToStartAMissingProgramWithTheSystemsReason) {
    auto child = host::spawn_program("/no/such/program", {});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "failed to run /no/such/program: No such file or directory");
}

TEST(ChildProcess, AddsAndOverridesEnvironmentVariablesAndRunsInTheGivenFolder) {
    ::setenv("PARLOVA_CHILD_TEST_OLD", "parent", 1);
    host::SpawnOptions options;
    options.env = {{"PARLOVA_CHILD_TEST_OLD", "child"}, {"PYTHONIOENCODING", "utf-8"}};
    options.cwd = "/tmp";
    auto child = start("echo \"$PARLOVA_CHILD_TEST_OLD $PYTHONIOENCODING $(pwd)\"; env | grep -c PARLOVA_CHILD_TEST_OLD",
                       options);
    auto o = drain(child);
    EXPECT_EQ(o.out, (std::vector<std::string>{"child utf-8 /tmp", "1"}));
}

TEST(ChildProcess, StartsTheChildAsLeaderOfItsOwnGroupWithDefaultSignalHandling) {
    // Signals this program ignores (a closed pipe, the terminal's job control, a hang-up) are at
    // their defaults again in the child.
    const int signals[] = {SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP};
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old[std::size(signals)]{};
    // The test process ignores these signals while spawning, so the child would inherit them as
    // ignored; the old handlers are put back only after the child has been drained.
    for (size_t i = 0; i < std::size(signals); ++i) ::sigaction(signals[i], &ignore, &old[i]);
    auto child = start("grep SigIgn /proc/self/status; sleep 0.2");
    EXPECT_EQ(::getpgid(child.pid()), child.pid());
    auto o = drain(child);
    for (size_t i = 0; i < std::size(signals); ++i) ::sigaction(signals[i], &old[i], nullptr);
    ASSERT_EQ(o.out.size(), 1u);
    // The line reads "SigIgn:\t<hex mask>"; skipping the label's characters reaches the mask, and
    // bit sig-1 set would mean signal sig is ignored in the child.
    unsigned long long ignored = std::stoull(o.out[0].substr(o.out[0].find_first_not_of("SigIgn:\t ")), nullptr, 16);
    for (int sig : signals) EXPECT_EQ(ignored & (1ULL << (sig - 1)), 0u) << "signal " << sig << ": " << o.out[0];
}

TEST(ChildProcess, EndsWhenTheChildEndsEvenIfAGrandchildKeepsItsOutputOpen) {
    // The background sleep inherits the child's output and holds it open after the shell exits;
    // Terminated must come anyway, and the sleep is killed by the pid echoed first.
    auto child = start("sleep 30 & echo $!; exit 0");
    auto o = drain(child);
    EXPECT_TRUE(o.terminated);
    EXPECT_EQ(o.code, 0);
    ASSERT_EQ(o.out.size(), 1u);
    ::kill(std::stoi(o.out[0]), SIGKILL);
}

TEST(ChildProcess, KillEndsTheChildAndWhatItStarted) {
    auto child = start("sleep 30 & echo $!; sleep 30");
    auto first = child.next_for(30s);
    ASSERT_TRUE(first && first->kind == Kind::Stdout);
    int grandchild = std::stoi(first->line);
    // The grandchild's pid comes from the first line; after kill the test gives it up to five
    // seconds to be gone, then checks it is.
    child.kill();
    auto o = drain(child);
    EXPECT_TRUE(o.terminated);
    EXPECT_EQ(o.code, std::nullopt);
    parlova::testing::wait_until([&] { return !running(grandchild); }, std::chrono::seconds(5));
    EXPECT_FALSE(running(grandchild));
}
