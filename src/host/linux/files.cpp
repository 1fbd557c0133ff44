#include "host/files.h"
#include "host/try.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace parlova::host {

namespace {

std::string error_text(int err) { return std::error_code(err, std::system_category()).message(); }

// Writes everything, resuming after interruptions; false with errno set on failure.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over; this one no longer closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes now and answers close's own result.
    int close() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

std::string temporary_name(std::string_view target_name) {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format(".{}.{:016x}.tmp", target_name, rng() + counter.fetch_add(1));
}

std::expected<void, int> write_once(const std::filesystem::path& target, std::string_view data) {
    const std::filesystem::path tmp = target.parent_path() / temporary_name(target.filename().native());
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return std::unexpected(errno);
    auto fail = [&](int e) -> std::expected<void, int> {
        ::unlink(tmp.c_str());
        return std::unexpected(e);
    };
    if (::flock(fd.get(), LOCK_EX) != 0) return fail(errno);
    if (!write_all(fd.get(), data) || ::fsync(fd.get()) != 0) return fail(errno);
    // The lock is held across the rename, so no cleaner takes the file for a leftover before then.
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
    if (fd.close() != 0) return std::unexpected(errno);
    return {};
}

}  // namespace

// Every writer keeps an exclusive lock on its temporary file from creating it until it is renamed,
// and the system drops the lock when the writer dies, so a file whose lock can be taken is left over.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::string_view target_name) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    std::size_t removed = 0;
    while (dirent* e = ::readdir(dir)) {
        if (!is_temporary_name_of(e->d_name, target_name)) continue;
        int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(::dirfd(dir), e->d_name, 0) == 0) ++removed;
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

namespace {

// Opens a regular file for reading without blocking on a pipe or device at its name: the
// descriptor (the caller's to close) with the file's status filled in, or why not.
std::expected<int, ReadError> open_regular(const std::filesystem::path& p, struct stat& st) {
    Fd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        int e = errno;
        auto kind = e == ENOENT ? ReadError::Kind::Missing : ReadError::Kind::Failed;
        return std::unexpected(ReadError{kind, error_text(e)});
    }
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadError{ReadError::Kind::Failed, error_text(errno)});
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{ReadError::Kind::NotRegular, "not a regular file"});
    return fd.release();
}

}  // namespace

std::expected<void, ReadError> read_file_into(const std::filesystem::path& p, std::uint64_t max_bytes,
                                              std::size_t spare, std::string& data) {
    struct stat st{};
    Fd fd(TRY(open_regular(p, st)));
    auto too_large = [&] {
        return std::unexpected(ReadError{ReadError::Kind::TooLarge, fmt::format("larger than {} bytes", max_bytes)});
    };
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) return too_large();
    // Read straight into the result. One byte of room past the size tells a file that grew while it
    // was read; files that report no size (those of /proc) start with a page. The spare bytes are
    // part of the first room, so adding them never moves what was read.
    const std::uint64_t bound = max_bytes < UINT64_MAX ? max_bytes + 1 : max_bytes;
    std::size_t got = 0;
    // The room is only ever read into, so it is not cleared first; nothing of an earlier content is
    // kept, so reusing the buffer copies nothing. Its size is the room asked for, even where the
    // library offers more.
    const auto make_room = [&](std::uint64_t room) {
        const auto n = static_cast<std::size_t>(room);
        data.resize_and_overwrite(n, [n](char*, std::size_t) { return n; });
    };
    const std::uint64_t first = std::min<std::uint64_t>(size > 0 ? size + 1 : 4096, bound);
    data.clear();
    data.reserve(static_cast<std::size_t>(first) + spare);
    make_room(first);
    for (;;) {
        if (got == data.size()) {
            if (got > max_bytes) return too_large();
            make_room(std::min<std::uint64_t>(2 * static_cast<std::uint64_t>(got), bound));
        }
        const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(ReadError{ReadError::Kind::Failed, error_text(errno)});
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > max_bytes) return too_large();
    data.resize(got);
    data.resize(got + spare);
    return {};
}

std::expected<void, std::string> write_file_whole(const std::filesystem::path& target, std::string_view data) {
    remove_stale_temporaries(target.parent_path(), target.filename().native());
    auto written = write_once(target, data);
    // A cleaner may have taken our file in the instant between creating and locking it; once more.
    if (!written && written.error() == ENOENT) written = write_once(target, data);
    if (!written) return std::unexpected(error_text(written.error()));
    return {};
}

std::expected<void, ReadError> check_regular_file(const std::filesystem::path& p) {
    struct stat st{};
    Fd fd(TRY(open_regular(p, st)));
    return {};
}

std::expected<FileSink, std::string> FileSink::create(const std::filesystem::path& p) {
    // Not truncated at the open: what stands at the name is looked at first.
    Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644));
    if (fd.get() < 0) return std::unexpected(error_text(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(error_text(errno));
    const int raw = fd.get();
    static_cast<void>(fd.release());
    return FileSink(raw);
}

FileSink::FileSink(FileSink&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileSink::~FileSink() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<void, std::string> FileSink::write(std::string_view data) {
    if (handle_ < 0) return std::unexpected(error_text(EBADF));
    if (!write_all(static_cast<int>(handle_), data)) return std::unexpected(error_text(errno));
    return {};
}

std::expected<void, std::string> FileSink::finish() {
    if (handle_ < 0) return std::unexpected(error_text(EBADF));
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    const bool synced = ::fsync(fd) == 0;
    const int sync_error = errno;
    if (::close(fd) != 0 && synced) return std::unexpected(error_text(errno));
    if (!synced) return std::unexpected(error_text(sync_error));
    return {};
}

std::expected<void, std::string> append_lines(const std::filesystem::path& file, std::string_view lines) {
    // Without blocking: a pipe with no reader fails at once instead of holding the caller.
    Fd fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644));
    if (fd.get() < 0) return std::unexpected(error_text(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_text(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    // Appenders take turns, so none sees another's line half-written and takes it for a broken one.
    // The lock goes with the descriptor.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(error_text(errno));
    }
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_text(errno));
    std::string piece;
    if (st.st_size > 0) {
        char last = '\n';
        if (::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
            piece.reserve(lines.size() + 1);
            piece.push_back('\n');
            piece.append(lines);
            lines = piece;
        }
    }
    std::expected<void, std::string> result;
    if (!write_all(fd.get(), lines)) result = std::unexpected(error_text(errno));
    if (fd.close() != 0 && result) result = std::unexpected(error_text(errno));
    return result;
}

}  // namespace parlova::host
