// Whole-file reads, writes and appends with the Windows file API: wide paths, shared access so other
// programs may read, write and delete the files, and a replacing move for the final step.
#include <windows.h>

#include "host/files.h"
#include "host/windows/text.h"

namespace parlova::host {

std::optional<std::string> read_file(const std::filesystem::path& p) {
    HANDLE f = ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string data;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(f, &size) && size.QuadPart > 0) data.reserve(static_cast<size_t>(size.QuadPart));
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(f, buf, sizeof buf, &n, nullptr)) {
            ::CloseHandle(f);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, n);
    }
    ::CloseHandle(f);
    return data;
}

namespace {

bool write_all(HANDLE f, std::string_view data) {
    while (!data.empty()) {
        DWORD n = 0;
        DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
        if (!::WriteFile(f, data.data(), chunk, &n, nullptr)) return false;
        data.remove_prefix(n);
    }
    return true;
}

}  // namespace

std::expected<void, std::string> write_file_whole(const std::filesystem::path& target, std::string_view data) {
    std::filesystem::path tmp = target.parent_path() / (L"." + target.filename().wstring() + L".part");
    HANDLE f = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    bool ok = write_all(f, data) && ::FlushFileBuffers(f);
    std::string error = ok ? std::string() : last_error_text();
    ::CloseHandle(f);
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

std::expected<void, std::string> append_to_file(const std::filesystem::path& file, std::string_view data) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, as one piece.
    HANDLE f = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    std::expected<void, std::string> result;
    if (!write_all(f, data)) result = std::unexpected(last_error_text());
    ::CloseHandle(f);
    return result;
}

}  // namespace parlova::host
