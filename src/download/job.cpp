/*
 * Starts children inside the process-wide kill-on-close job and binds a running child to that job
 * by process id. When the job is missing or refuses the child, it only logs a warning and does not
 * fail.
 */
#include <mutex>

#include "download/library.h"
#include "host/child_process.h"
#include "host/job.h"
#include "host/log.h"

namespace parlova::download {

namespace {

// The one job of the process, shared with the web view's processes.
host::KillJob* kill_on_close_job() { return host::KillJob::shared(); }

}  // namespace

std::expected<host::Child, std::string> spawn_bound(const std::filesystem::path& program,
                                                    host::SpawnOptions options) {
    // The job is handed over in the spawn options, and a child that started is also assigned by
    // pid. A failed spawn returns its error with nothing bound.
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
