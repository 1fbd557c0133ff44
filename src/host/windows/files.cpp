// Whole-file reads, writes and appends with the Windows file API: wide paths, shared access so other
// programs may read, write and delete the files, and a replacing move for the final step.
#include <windows.h>

#include <atomic>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "host/files.h"
#include "host/try.h"
#include "host/windows/text.h"

namespace parlova::host {

namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    // Hands the handle over; this one no longer closes it.
    void release() { h_ = INVALID_HANDLE_VALUE; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    void close() {
        ::CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_;
};

bool write_all(HANDLE f, std::string_view data) {
    while (!data.empty()) {
        DWORD n = 0;
        DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
        if (!::WriteFile(f, data.data(), chunk, &n, nullptr)) return false;
        data.remove_prefix(n);
    }
    return true;
}

std::wstring temporary_name(const std::wstring& target_name) {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return L"." + target_name + widen(fmt::format(".{:016x}.tmp", rng() + counter.fetch_add(1)));
}

// Removes the temporary files of the target that no writer holds any more: a writer keeps its file
// open without delete sharing until the move, so deleting it fails while the writer is at work.
std::size_t remove_stale_temporaries_of(const std::filesystem::path& folder, const std::wstring& target_name) {
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = (folder / (L"." + target_name + L".*.tmp")).wstring();
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    const std::string target = narrow(target_name);
    std::size_t removed = 0;
    do {
        if (is_temporary_name_of(narrow(found.cFileName), target) && ::DeleteFileW((folder / found.cFileName).c_str()))
            ++removed;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return removed;
}

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A name just opened for reading: the error when it could not be opened or is not a regular file on
// disk (a folder, a pipe, a device), else what the system knows of it.
std::expected<BY_HANDLE_FILE_INFORMATION, ReadError> regular_file_info(const Handle& f) {
    if (!f.valid()) {
        DWORD code = ::GetLastError();
        return std::unexpected(
            ReadError{is_missing(code) ? ReadError::Kind::Missing : ReadError::Kind::Failed, last_error_text(code)});
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(f.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(f.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(ReadError{ReadError::Kind::NotRegular, "not a regular file"});
    return info;
}

}  // namespace

std::expected<void, ReadError> read_file_into(const std::filesystem::path& p, std::uint64_t max_bytes,
                                              std::size_t spare, std::string& data) {
    Handle f(::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const BY_HANDLE_FILE_INFORMATION info = TRY(regular_file_info(f));
    auto too_large = [&] {
        return std::unexpected(ReadError{ReadError::Kind::TooLarge, fmt::format("larger than {} bytes", max_bytes)});
    };
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes) return too_large();
    data.clear();
    data.reserve(static_cast<size_t>(size) + spare);
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(f.get(), buf, sizeof buf, &n, nullptr))
            return std::unexpected(ReadError{ReadError::Kind::Failed, last_error_text()});
        if (n == 0) break;
        if (data.size() + n > max_bytes) return too_large();
        data.append(buf, n);
    }
    data.append(spare, '\0');
    return {};
}

std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::string_view target_name) {
    return remove_stale_temporaries_of(folder, widen(target_name));
}

std::expected<void, std::string> write_file_whole(const std::filesystem::path& target, std::string_view data) {
    const std::wstring name = target.filename().wstring();
    remove_stale_temporaries_of(target.parent_path(), name);
    const std::filesystem::path tmp = target.parent_path() / temporary_name(name);
    Handle f(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) return std::unexpected(last_error_text());
    bool ok = write_all(f.get(), data) && ::FlushFileBuffers(f.get());
    std::string error = ok ? std::string() : last_error_text();
    f.close();
    if (ok && !::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = last_error_text();
    }
    if (!ok) {
        ::DeleteFileW(tmp.c_str());
        return std::unexpected(error);
    }
    return {};
}

std::expected<void, ReadError> check_regular_file(const std::filesystem::path& p) {
    Handle f(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    TRY(regular_file_info(f));
    return {};
}

std::expected<FileSink, std::string> FileSink::create(const std::filesystem::path& p) {
    // A link at the name is opened as itself, and refused below, rather than followed.
    HANDLE raw = ::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    Handle f(raw);
    if (!f.valid()) return std::unexpected(last_error_text());
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(f.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(f.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::unexpected(std::string("not a regular file"));
    if (!::SetEndOfFile(f.get())) return std::unexpected(last_error_text());
    HANDLE kept = f.get();
    f.release();
    return FileSink(reinterpret_cast<std::intptr_t>(kept));
}

FileSink::FileSink(FileSink&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileSink::~FileSink() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::expected<void, std::string> FileSink::write(std::string_view data) {
    if (handle_ == -1 || !write_all(reinterpret_cast<HANDLE>(handle_), data)) return std::unexpected(last_error_text());
    return {};
}

std::expected<void, std::string> FileSink::finish() {
    if (handle_ == -1) return std::unexpected(last_error_text(ERROR_INVALID_HANDLE));
    HANDLE f = reinterpret_cast<HANDLE>(std::exchange(handle_, -1));
    const bool flushed = ::FlushFileBuffers(f);
    std::string error = flushed ? std::string() : last_error_text();
    if (!::CloseHandle(f) && flushed) error = last_error_text();
    if (!error.empty()) return std::unexpected(error);
    return {};
}

std::expected<void, std::string> append_lines(const std::filesystem::path& file, std::string_view lines) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, as one piece.
    Handle f(::CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.valid()) return std::unexpected(last_error_text());
    if (::GetFileType(f.get()) != FILE_TYPE_DISK) return std::unexpected(std::string("not a regular file"));
    // Appenders take turns through a lock on a byte far past any end of file, so none sees another's
    // line half-written and takes it for a broken one; the lock goes with the handle.
    OVERLAPPED turn{};
    turn.Offset = 0xFFFFFFFE;
    turn.OffsetHigh = 0x7FFFFFFF;
    if (!::LockFileEx(f.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn)) return std::unexpected(last_error_text());
    LARGE_INTEGER size{};
    std::string piece;
    if (::GetFileSizeEx(f.get(), &size) && size.QuadPart > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        char last = '\n';
        DWORD n = 0;
        if (::ReadFile(f.get(), &last, 1, &n, &at) && n == 1 && last != '\n') {
            piece.reserve(lines.size() + 1);
            piece.push_back('\n');
            piece.append(lines);
            lines = piece;
        }
    }
    if (!write_all(f.get(), lines)) return std::unexpected(last_error_text());
    return {};
}

}  // namespace parlova::host
