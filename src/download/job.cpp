#include <mutex>

#include "download/library.h"
#include "host/child_process.h"
#include "host/job.h"
#include "host/log.h"

namespace parlova::download {

namespace {

// KILL_JOB: the one job of the process, made on first use; absent when making it failed, and then
// not tried again.
host::KillJob* kill_on_close_job() {
    static host::KillJob* const KILL_JOB = [] {
        auto job = host::KillJob::create();
        return job ? *job : nullptr;
    }();
    return KILL_JOB;
}

}  // namespace

std::expected<host::Child, std::string> spawn_bound(const std::filesystem::path& program,
                                                    host::SpawnOptions options) {
    options.job = kill_on_close_job();
    auto child = host::spawn_program(program, options);
    if (child) bind_to_job(child->pid());
    return child;
}

void bind_to_job(int pid) {
    if (auto* job = kill_on_close_job()) {
        if (job->assign(pid)) return;
    }
    log::warn(log::download, "yt-dlp is not bound to the app: it may outlive a crash");
}

}  // namespace parlova::download
