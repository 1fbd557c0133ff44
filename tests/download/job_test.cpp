/*
 * Checks the kill-on-close job by starting the job probe with an end mode and a shell child that
 * starts a grandchild. The probe prints "child <pid>" and then passes on the child's own lines,
 * the first of which is the grandchild's id. start_probe reads both ids, and each test then ends
 * the probe its own way and checks which descendants are gone within five seconds. The warning
 * "not bound" in the probe's stderr or the log shows that a bind failed.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/library.h"
#include "host/child_process.h"
#include "host/log.h"
#include "support/process_watch.h"

using namespace parlova;
using namespace std::chrono_literals;

namespace {

// Children that start a grandchild, print the grandchild's id, and then wait or end.
struct Shape {
    // Label that SCOPED_TRACE adds to any failure in the loop.
    const char* what;
    // Run by /bin/sh -c; its first stdout line must be the grandchild's id, because start_probe
    // parses that line with std::stoi.
    const char* script;
};
// The first shape stays in the child's process group. The second uses setsid -f so the grandchild
// has a session of its own, out of reach of a group kill. The third is the same, but the child
// ends at once, so the grandchild is left orphaned.
const Shape kShapes[] = {
    {"a grandchild in the child's process group", "sleep 300 & echo $!; exec sleep 300"},
    {"a grandchild in a session of its own",
     "p=$(setsid -f sh -c 'echo $$; exec sleep 300 >/dev/null 2>&1'); echo $p; exec sleep 300"},
    {"a grandchild in a session of its own, left behind by its parent",
     "p=$(setsid -f sh -c 'echo $$; exec sleep 300 >/dev/null 2>&1'); echo $p"},
};
// Default child for start_probe: the first shape, a sleep in the same group.
const std::vector<std::string> kChildWithGrandchild = {"/bin/sh", "-c", kShapes[0].script};

// The running probe and the two ids it reported; each id stays 0 until its line has been read.
struct Probe {
    host::Child process;
    int child = 0;
    int grandchild = 0;
    std::string stderr_text;
};

// Passes the end mode and then the child's argv to the probe. Each stdout line starting with
// "child " gives the child's id, and any other stdout line is taken as the grandchild's id. The
// loop stops at the grandchild, so a probe that then exits leaves its Terminated event for
// wait_for_end. Ten silent seconds, or the probe ending first, throws, and the guard then kills
// the probe.
Probe start_probe(const std::string& end, const std::vector<std::string>& child = kChildWithGrandchild) {
    host::SpawnOptions options;
    options.args.push_back(end);
    for (auto& a : child) options.args.push_back(a);
    auto p = host::spawn_program(JOB_PROBE, options);
    if (!p) throw std::runtime_error(p.error());
    Probe probe{*p};
    struct KillUnlessDone {
        Probe& probe;
        bool done = false;
        ~KillUnlessDone() {
            if (!done) probe.process.kill();  // a probe that misbehaves must not stay behind
        }
    } guard{probe};
    while (probe.grandchild == 0) {
        auto e = probe.process.next_for(10s);
        if (!e) throw std::runtime_error("the probe said nothing");
        if (e->kind == host::ChildEvent::Kind::Stderr) {
            probe.stderr_text += e->line + "\n";
        } else if (e->kind == host::ChildEvent::Kind::Stdout) {
            if (e->line.starts_with("child "))
                probe.child = std::stoi(e->line.substr(6));
            else
                probe.grandchild = std::stoi(e->line);
        } else if (e->kind == host::ChildEvent::Kind::Terminated) {
            throw std::runtime_error("the probe ended early: " + probe.stderr_text);
        }
    }
    // Disarms the guard so the probe handed back keeps running.
    guard.done = true;
    return probe;
}

// Drains events until the probe's Terminated event, keeping its stderr for the "not bound" checks;
// it also returns if ten seconds pass with no event.
void wait_for_end(Probe& probe) {
    while (auto e = probe.process.next_for(10s)) {
        if (e->kind == host::ChildEvent::Kind::Stderr) probe.stderr_text += e->line + "\n";
        if (e->kind == host::ChildEvent::Kind::Terminated) return;
    }
}

}  // namespace

// Tries each shape with each way of ending the probe. In "wait" mode the test sends SIGKILL from
// outside; in "exit" and "abort" modes the probe ends itself after passing on the grandchild's id.
// In every case both the child and the grandchild must be gone.
TEST(KillOnCloseJob, ABoundChildAndEveryDescendantEndWithTheProgramHoweverItEnds) {
    for (const auto& shape : kShapes) {
        for (std::string end : {"wait", "exit", "abort"}) {
            SCOPED_TRACE(std::string(shape.what) + ", " + end);
            Probe probe = start_probe(end, {"/bin/sh", "-c", shape.script});
            ASSERT_GT(probe.child, 0);
            ASSERT_GT(probe.grandchild, 0);
            if (end == "wait") ::kill(probe.process.pid(), SIGKILL);
            wait_for_end(probe);
            EXPECT_TRUE(proc::gone_within(probe.child, 5s)) << "child " << probe.child;
            EXPECT_TRUE(proc::gone_within(probe.grandchild, 5s)) << "grandchild " << probe.grandchild;
            EXPECT_EQ(probe.stderr_text.find("not bound"), std::string::npos) << probe.stderr_text;
            // Kills a surviving grandchild so a failed case does not leave a 300-second sleep
            // behind.
            if (proc::process_running(probe.grandchild)) ::kill(probe.grandchild, SIGKILL);
        }
    }
}

// In "bind" mode the child starts outside the job and is bound by its pid afterwards; the probe
// exits after the first line, and the whole group must still end.
TEST(KillOnCloseJob, AProcessStartedElsewhereAndBoundByItsIdEndsWithItsGroup) {
    Probe probe = start_probe("bind");
    wait_for_end(probe);
    EXPECT_TRUE(proc::gone_within(probe.child, 5s)) << "child " << probe.child;
    EXPECT_TRUE(proc::gone_within(probe.grandchild, 5s)) << "grandchild " << probe.grandchild;
    EXPECT_EQ(probe.stderr_text.find("not bound"), std::string::npos) << probe.stderr_text;
}

// The probe fails to create the job on purpose. The warning then comes once for its own bind and
// once for spawn_bound, so it must appear at least twice. Both processes keep running after the
// probe exits, so the test kills the process group numbered by the child's id.
TEST(KillOnCloseJob, WhenTheJobCannotBeMadeEveryBindWarnsAndTheChildRunsOn) {
    Probe probe = start_probe("nojob");
    wait_for_end(probe);
    const std::string warning = "yt-dlp is not bound to the app: it may outlive a crash";
    auto first = probe.stderr_text.find(warning);
    ASSERT_NE(first, std::string::npos) << probe.stderr_text;
    EXPECT_NE(probe.stderr_text.find(warning, first + 1), std::string::npos) << probe.stderr_text;
    EXPECT_TRUE(proc::process_running(probe.child));
    EXPECT_TRUE(proc::process_running(probe.grandchild));
    ::kill(-probe.child, SIGKILL);
    EXPECT_TRUE(proc::gone_within(probe.child, 5s));
}

TEST(KillOnCloseJob, BindingAProcessThatHasEndedOnlyWarns) {
    // A log folder named with this test's pid, so parallel runs do not share one log file.
    auto dir = std::filesystem::temp_directory_path() / ("parlova-job-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    log::reset_for_tests();
    auto out = log::Output::open_file(dir / "parlova.log", true);
    ASSERT_TRUE(out);
    log::install(log::Config{}, *out);
    auto ended = host::spawn_program("/bin/true", {});
    ASSERT_TRUE(ended);
    int pid = ended->pid();
    // next() returning nothing means /bin/true has ended; the comment below relies on its id
    // having been reaped by then.
    while (ended->next()) {
    }
    download::bind_to_job(pid);  // reaped: the id names no process now
    auto alive = host::spawn_program("/bin/sh", {.args = {"-c", "sleep 30"}});
    ASSERT_TRUE(alive);
    download::bind_to_job(alive->pid());
    alive->kill();
    log::reset_for_tests();
    std::ifstream in(dir / "parlova.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    // The exact log line, with its level and target. The dead pid must produce it exactly once,
    // and the live sleep must not produce it at all.
    const std::string warning = "WARN  glimt_lib::download] yt-dlp is not bound to the app: it may outlive a crash\n";
    auto first = text.find(warning);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;  // the live one was bound
}
