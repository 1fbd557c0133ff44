#pragma once
// The kill-on-close job: the operating system's means of making sure that child processes, and the
// processes they start, never outlive the program, even when it is killed or crashes.
#include <expected>
#include <string>

namespace parlova::host {

class KillJob {
public:
    // Creates the job; the error is the system's description.
    static std::expected<KillJob*, std::string> create();

    // Puts the process with this id (and, where the system allows, what it starts) into the job.
    std::expected<void, std::string> assign(int pid);

private:
    KillJob() = default;
    struct Impl;
    Impl* impl_ = nullptr;
};

}  // namespace parlova::host
