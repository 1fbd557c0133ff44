#pragma once
// Helpers of the tests that check which processes are still there.
#include <chrono>
#include <fstream>
#include <string>

#include "support/wait.h"

namespace parlova::proc {

// Whether a process with this id runs; a zombie (ended, not yet reaped) does not count.
inline bool process_running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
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
