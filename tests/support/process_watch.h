#pragma once
// Helpers of the tests that check which processes are still there.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "wait.h"

namespace parlova::proc {

// The text of a process's stat file, or empty when there is no such process. A process reaped
// between the open and the read fails the read (ESRCH): it has gone. The read is the system's own,
// since a stream's buffer throws on such a failure.
inline std::string stat_text(int pid) {
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return got < 0 ? std::string() : text;
}

// Whether a process with this id runs; a zombie (ended, not yet reaped) does not count.
inline bool process_running(int pid) {
    std::string text = stat_text(pid);
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

// Waits up to the limit for the process to be gone; true when it is.
inline bool gone_within(int pid, std::chrono::milliseconds limit) {
    return parlova::testing::wait_until([&] { return !process_running(pid); }, limit);
}

}  // namespace parlova::proc
