/*
 * Linux system calls behind the asset server: a loopback TCP listener on a port the kernel picks,
 * non-blocking accept, receive and send that report would-block as an empty result, an eventfd
 * waker that breaks a poll from another thread, a poll wrapper mapping the portable flags to
 * pollfd and back, and a read-only File with positional reads. Descriptors are opened
 * close-on-exec and non-blocking, so callers wait in poll and retry on an empty result.
 */
#include "host/asset_os.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <vector>

namespace parlova::host::asset_os {

namespace {

int fd_of(Socket s) { return static_cast<int>(s); }

std::string failure(std::string_view step) { return fmt::format("{}: {}", step, std::strerror(errno)); }

}  // namespace

std::expected<Listener, std::string> listen_loopback() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(failure("cannot listen on 127.0.0.1"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname reads it back, converted to host byte
    // order on return.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The message is formatted before close, which may change errno.
        auto error = failure("cannot listen on 127.0.0.1");
        ::close(fd);
        return std::unexpected(std::move(error));
    }
    return Listener{fd, ntohs(addr.sin_port)};
}

AcceptResult accept_one(Socket listener, Socket& accepted) {
    int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        accepted = fd;
        return AcceptResult::Accepted;
    }
    switch (errno) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        // Interrupted calls and connections that died in the queue count as Empty, so the caller
        // polls again; descriptor and memory shortages are OutOfRoom, kept apart from other
        // failures.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            return AcceptResult::Empty;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return AcceptResult::OutOfRoom;
        default:
            return AcceptResult::Failed;
    }
}

std::optional<long> receive(Socket s, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd_of(s), buffer, size, 0);
        // 0 is the peer's end of stream, nullopt nothing to read yet, -1 a failure.
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        return -1;
    }
}

std::optional<long> send(Socket s, const char* data, std::size_t size) {
    for (;;) {
        // MSG_NOSIGNAL turns a send to a closed peer into EPIPE, hence -1, instead of a SIGPIPE.
        ssize_t n = ::send(fd_of(s), data, size, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        return -1;
    }
}

void shutdown_send(Socket s) { ::shutdown(fd_of(s), SHUT_WR); }

void close(Socket s) {
    if (s != kNoSocket) ::close(fd_of(s));
}

std::expected<Waker, std::string> Waker::make() {
    // An eventfd counter: wake adds one, drain reads it back to zero, and poll sees it readable
    // while non-zero.
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return std::unexpected(failure("cannot make the asset server's wake-up"));
    Waker w;
    w.socket_ = fd;
    return w;
}

Waker::Waker(Waker&& other) noexcept : socket_(other.socket_) { other.socket_ = kNoSocket; }

Waker::~Waker() { close(socket_); }

void Waker::wake() {
    std::uint64_t one = 1;
    // A full counter fails with EAGAIN and the write is dropped; the descriptor is readable then
    // anyway.
    while (::write(fd_of(socket_), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Waker::drain() {
    std::uint64_t count = 0;
    while (::read(fd_of(socket_), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

int poll(std::span<Poll> entries, int timeout_ms) {
    std::vector<pollfd> fds(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        fds[i].fd = fd_of(entries[i].socket);
        fds[i].events = static_cast<short>(((entries[i].want & kReadable) ? POLLIN : 0) |
                                           ((entries[i].want & kWritable) ? POLLOUT : 0));
        fds[i].revents = 0;
    }
    int n = ::poll(fds.data(), fds.size(), timeout_ms);
    // An interrupted wait returns 0 as if timed out, leaving every entry's ready as it was.
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        short r = fds[i].revents;
        entries[i].ready = static_cast<short>(((r & POLLIN) ? kReadable : 0) | ((r & POLLOUT) ? kWritable : 0) |
                                              ((r & (POLLERR | POLLHUP | POLLNVAL)) ? kBroken : 0));
    }
    return n;
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

File::~File() {
    if (handle_ != kNoHandle) ::close(static_cast<int>(handle_));
}

std::expected<File, File::Failure> File::open(const std::string& utf8_path) {
    // O_NONBLOCK keeps opening a FIFO from hanging, O_NOCTTY keeps a terminal from becoming the
    // controlling one.
    int fd = ::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::unexpected(errno == EMFILE || errno == ENFILE ? Failure::NoRoom : Failure::Unavailable);
    return File(fd);
}

std::string File::real_path() const {
    char buf[PATH_MAX];
    auto n = ::readlink(fmt::format("/proc/self/fd/{}", handle_).c_str(), buf, sizeof buf);
    // Empty on failure, and also when the link fills the buffer, since the path may then be cut
    // short.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

bool File::regular() const {
    struct stat st {};
    return ::fstat(static_cast<int>(handle_), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint64_t File::size() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

long File::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
    std::size_t got = 0;
    while (got < size) {
        // pread takes its offset explicitly and never moves the descriptor's own position; the
        // loop goes on until size bytes, end of file or an error.
        ssize_t n = ::pread(static_cast<int>(handle_), buffer + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // After some bytes, an error returns the partial count; -1 only when nothing was read.
        if (n < 0) return got ? static_cast<long>(got) : -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

std::string real_path(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    char buf[PATH_MAX];
    if (!::realpath(folder.c_str(), buf)) return {};
    return buf;
}

}  // namespace parlova::host::asset_os
