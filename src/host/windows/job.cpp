// The kill-on-close job on Windows: one job object with the kill-on-job-close limit. The program
// never closes its handle; when the process ends for any reason the system closes it and ends every
// process still in the job, and the processes those start, which join the job with them.
#include <windows.h>

#include <string>

#include "host/job.h"

namespace parlova::host {

struct KillJob::Impl {
    HANDLE job = nullptr;
};

namespace {

std::string last_error_text() {
    DWORD code = ::GetLastError();
    char* buffer = nullptr;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = n && buffer ? std::string(buffer, n) : "error " + std::to_string(code);
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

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
