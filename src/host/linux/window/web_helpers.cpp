#include "host/linux/window/web_helpers.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/job.h"
#include "host/log.h"

namespace fs = std::filesystem;

namespace parlova::host {

namespace {

// The children of every thread of the program.
std::vector<int> own_children() {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (int pid; in >> pid;) out.push_back(pid);
    }
    return out;
}

// The page's process. The network process is left to end by itself: it keeps the web storage and
// writes the last changes after the program has gone, which a kill would lose.
bool is_web_helper(int pid) {
    std::error_code ec;
    const auto exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
    if (ec) return false;
    return exe.filename() == "WebKitWebProcess";
}

}  // namespace

void bind_web_helpers() {
    KillJob* job = KillJob::shared();
    bool bound = job != nullptr;
    for (int pid : own_children()) {
        if (!is_web_helper(pid)) continue;
        // One that has ended since needs no binding.
        if ((!job || !job->assign(pid)) && ::kill(pid, 0) == 0) bound = false;
    }
    if (!bound) log::warn(log::core, "the web view's processes are not bound to the app: they may outlive a crash");
}

}  // namespace parlova::host
