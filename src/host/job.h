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

    // The one job of the process, made on first use and shared by all who bind processes to it;
    // null when making it failed, and then not tried again.
    static KillJob* shared();

    // Puts the process with this id (and, where the system allows, what it starts) into the job.
    // A process the job started itself (see SpawnOptions::job) is in it already: nothing to do.
    std::expected<void, std::string> assign(int pid);

    // The system's side of the job, for the child-process facility of the same system.
    struct Impl;
    Impl* impl() const { return impl_; }

private:
    KillJob() = default;
    Impl* impl_ = nullptr;
};

}  // namespace parlova::host
