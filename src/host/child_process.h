#pragma once
// The child-process facility: spawns sidecar programs and reports their output lines and their end
// as events, in order, through a queue the caller reads at its own pace.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace parlova::host {

class KillJob;

struct ChildEvent {
    enum class Kind { Stdout, Stderr, Error, Terminated };
    Kind kind;
    std::string line;               // Stdout/Stderr: one line without its line break; Error: text
    std::optional<int> exit_code;   // Terminated: the exit code, or none when killed by a signal
};

struct SpawnOptions {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // added to the inherited environment
    std::optional<std::filesystem::path> cwd;
    // The kill-on-close job to start the child inside, or none. On Linux the job itself starts
    // the child, so that nothing it starts, in any process group or session, escapes the job; on
    // Windows the caller assigns the child after the start (KillJob::assign).
    KillJob* job = nullptr;
};

class Child {
public:
    struct Impl;
    explicit Child(std::shared_ptr<Impl> impl);

    // The operating system's process id. On Linux the child leads its own process group, so the
    // processes it starts in turn can be ended together with it.
    int pid() const;

    // The next event; blocks until one arrives. After Terminated nothing more comes (nullopt).
    std::optional<ChildEvent> next();

    // As next(), giving up after the wait (nullopt also on time-out: check finished()).
    std::optional<ChildEvent> next_for(std::chrono::milliseconds wait);
    bool finished() const;

    // Ends the child and its process group at once.
    void kill();

private:
    std::shared_ptr<Impl> impl_;
};

// Starts a program by full path. Fails with the system's description when it cannot start.
std::expected<Child, std::string> spawn_program(const std::filesystem::path& program,
                                                const SpawnOptions& options);

// Starts the sidecar of that base name from the executable's folder (see sidecar_path).
std::expected<Child, std::string> spawn_sidecar(std::string_view name, const SpawnOptions& options);

}  // namespace parlova::host
