#include "cards/standin.h"
#include "support/file_text.h"

#ifdef _WIN32
#include <process.h>

#include "support/peers.h"
#else
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace parlova::testing {

namespace {

#ifndef _WIN32
// Opens an existing file without creating it and writes the text in one call; true only when every
// byte was written.
bool write_file(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A new network namespace starts with its loopback down; this reads its flags and sets it up and
// running, failing if either ioctl fails.
bool loopback_up() {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return ok;
}

// Runs before main, while the process has one thread (a new user namespace requires that).
bool isolate_network() {
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    // Root can unshare the network namespace alone; anyone else needs a user namespace first,
    // which grants the rights inside it.
    if (uid == 0 && ::unshare(CLONE_NEWNET) == 0) return loopback_up();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    // The kernel requires setgroups to be denied before an unprivileged process writes gid_map;
    // each map ties the current id to itself only.
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
    write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    return loopback_up();
}

// Computed during static initialization, so the single-thread condition holds.
const bool g_isolated = isolate_network();
#endif

// Keyed by process id so parallel test processes never share scratch folders.
fs::path scratch_root() {
#ifdef _WIN32
    return fs::temp_directory_path() / ("parlova-" + std::to_string(::_getpid()));
#else
    return fs::path(::testing::TempDir()) / ("parlova-" + std::to_string(::getpid()));
#endif
}

// Removes this process's scratch folders when it ends.
struct ScratchCleanup {
    ~ScratchCleanup() {
        if (std::getenv("PARLOVA_KEEP_E2E")) return;
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during process exit.
        fs::remove_all(scratch_root(), ec);
    }
} g_cleanup;

#ifndef _WIN32
std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }
#endif

}  // namespace

fs::path fresh_dir(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
    fs::path dir = scratch_root() / test / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

#ifdef _WIN32
// Under wine the stand-in runs on the Linux side, started by the peer helper; the test script
// gives the whole Windows run a network of its own, so port 8765 is this run's.
AnkiStandIn::AnkiStandIn(std::vector<std::string> options) {
    record_ = fresh_dir("anki");
    // The record folder is passed through unix_path because the server reads it on the Linux side.
    std::vector<std::string> argv{"tests/cards/anki_standin.py", "--record", unix_path(record_)};
    argv.insert(argv.end(), options.begin(), options.end());
    auto [id, line] = Peers::get().start(argv);
    peer_ = id;
    if (line != "listening") throw std::runtime_error("the AnkiConnect stand-in did not start: " + line);
}

AnkiStandIn::~AnkiStandIn() { stop(); }

void AnkiStandIn::stop() {
    // Safe to call twice: the destructor calls it again after an explicit stop.
    if (peer_ < 0) return;
    Peers::get().stop(peer_);
    peer_ = -1;
}
#else
AnkiStandIn::AnkiStandIn(std::vector<std::string> options) {
    if (!g_isolated) {
        lock_fd_ = ::open("/tmp/parlova-anki-standin.lock", O_RDWR | O_CREAT, 0666);
        if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX);
    }
    record_ = fresh_dir("anki");
    host::SpawnOptions spawn;
    spawn.args = {std::string(PARLOVA_SOURCE_DIR) + "/tests/cards/anki_standin.py", "--record", record_.string()};
    spawn.args.insert(spawn.args.end(), options.begin(), options.end());
    auto child = host::spawn_program(python(), spawn);
    if (!child) throw std::runtime_error("cannot start the AnkiConnect stand-in: " + child.error());
    child_ = std::make_unique<host::Child>(std::move(*child));
    std::string seen;
    // Each wait allows 20 s; lines seen before "listening" go into the error thrown on termination
    // or timeout.
    while (auto e = child_->next_for(std::chrono::seconds(20))) {
        if (e->kind == host::ChildEvent::Kind::Stdout && e->line == "listening") return;
        if (e->kind == host::ChildEvent::Kind::Terminated) break;
        seen += e->line + "\n";
    }
    throw std::runtime_error("the AnkiConnect stand-in did not start:\n" + seen);
}

AnkiStandIn::~AnkiStandIn() {
    stop();
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

void AnkiStandIn::stop() {
    if (!child_) return;
    // After the kill, the remaining events are drained before the Child is released.
    child_->kill();
    while (child_->next()) {
    }
    child_.reset();
}
#endif

std::vector<Json> AnkiStandIn::entries() const {
    std::vector<Json> out;
    std::ifstream in(record_ / "requests.jsonl");
    std::string line;
    // Blank lines are skipped; a missing record file gives an empty list.
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(Json::parse(line));
    return out;
}

std::vector<std::string> AnkiStandIn::raw_bodies() const {
    std::vector<std::string> out;
    for (auto& e : entries()) out.push_back(e["body"].get<std::string>());
    return out;
}

std::vector<Json> AnkiStandIn::requests() const {
    std::vector<Json> out;
    for (auto& body : raw_bodies()) out.push_back(Json::parse(body));
    return out;
}

std::vector<std::string> AnkiStandIn::actions() const {
    std::vector<std::string> out;
    // A body with no action shows up as an empty string, so positions still line up with
    // requests().
    for (auto& r : requests()) out.push_back(r.value("action", ""));
    return out;
}

std::vector<Json> AnkiStandIn::headers() const {
    std::vector<Json> out;
    for (auto& e : entries()) out.push_back(e["headers"]);
    return out;
}

std::string AnkiStandIn::media(const std::string& name) const { return file_text(record_ / "media" / name); }

}  // namespace parlova::testing
