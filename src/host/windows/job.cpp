// The kill-on-close job on Windows: one job object with the kill-on-job-close limit. The program
// never closes its handle; when the process ends for any reason the system closes it and ends every
// process still in the job, and the processes those start, which join the job with them.
#include <windows.h>

#include <string>

#include "host/job.h"
#include "host/windows/text.h"

namespace parlova::host {

struct KillJob::Impl {
    HANDLE job = nullptr;
};


std::expected<KillJob*, std::string> KillJob::create() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job) return std::unexpected(last_error_text());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        // The handle is left open: a job without the limit binds nothing and harms nothing.
        return std::unexpected(last_error_text());
    }
    auto* kill_job = new KillJob;  // lives as long as the process, like its handle
    kill_job->impl_ = new Impl{job};
    return kill_job;
}

std::expected<void, std::string> KillJob::assign(int pid) {
    HANDLE process = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process) return std::unexpected(last_error_text());
    BOOL assigned = ::AssignProcessToJobObject(impl_->job, process);
    std::string error = assigned ? std::string() : last_error_text();
    ::CloseHandle(process);
    if (!assigned) return std::unexpected(error);
    return {};
}

}  // namespace parlova::host
