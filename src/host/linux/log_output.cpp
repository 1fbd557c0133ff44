// The log's target on Linux: a file descriptor written with one write per line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "host/log.h"

namespace parlova::log {

struct Output::Handle {
    int fd;
    bool owned;
    std::mutex mutex;
    ~Handle() {
        if (owned) ::close(fd);
    }
};

Output::Output(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

Output Output::standard_error() {
    static auto handle = std::make_shared<Handle>(STDERR_FILENO, false);
    return Output(handle);
}

std::expected<Output, std::string> Output::open_file(const std::filesystem::path& file, bool empty) {
    // Appending also after emptying keeps every line at the end should another writer share the file.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (empty ? O_TRUNC : 0);
    int fd = ::open(file.c_str(), flags, 0644);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
    return Output(std::make_shared<Handle>(fd, true));
}

bool Output::is_terminal() const { return ::isatty(handle_->fd) == 1; }

void Output::write_line(std::string_view line) const {
    std::lock_guard lock(handle_->mutex);
    while (!line.empty()) {
        ssize_t n = ::write(handle_->fd, line.data(), line.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a log line that cannot be written is dropped; there is nowhere to report it
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace parlova::log
