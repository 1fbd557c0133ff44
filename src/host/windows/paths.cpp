// The path resolver on Windows: known folders, the module's own folder, ".exe" sidecars, file times
// straight from the directory search, and the long-path prefix rule for paths shown to the pages.
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include "app_config.h"
#include "host/paths.h"
#include "host/windows/text.h"

namespace fs = std::filesystem;

namespace parlova::host {

namespace {

// The shell allocates the path with the COM allocator, so the path is copied into fs::path before
// the text is freed. The text is freed on the failure path as well.
std::expected<fs::path, std::string> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
    if (FAILED(hr) || !raw) {
        if (raw) ::CoTaskMemFree(raw);
        return std::unexpected(std::string("unknown path"));
    }
    fs::path p(raw);
    ::CoTaskMemFree(raw);
    return p;
}

std::int64_t file_time(const FILETIME& t) {
    // Joins the two 32-bit halves of a FILETIME into one count. For example, high 1 and low 2 give
    // 4294967298.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

std::expected<fs::path, std::string> videos_dir() { return known_folder(FOLDERID_Videos); }

std::expected<fs::path, std::string> app_data_dir() {
    // Settings go under the roaming folder and logs under the local one, each in a folder named by
    // config::identifier.
    auto base = known_folder(FOLDERID_RoamingAppData);
    if (!base) return base;
    return *base / widen(config::identifier);
}

std::expected<fs::path, std::string> app_log_dir() {
    auto base = known_folder(FOLDERID_LocalAppData);
    if (!base) return base;
    return *base / widen(config::identifier) / L"logs";
}

fs::path executable_dir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // A result equal to the buffer size means the path was cut off, so the buffer doubles
        // (260, 520, …) until the result fits. A result of 0 is a failure, and the current
        // directory is used instead.
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return fs::current_path();
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return fs::path(buffer).parent_path();
}

// Names a program beside this one. For example, "x" gives "<executable dir>\x.exe".
fs::path sidecar_path(std::string_view name) { return executable_dir() / (widen(name) + L".exe"); }

std::expected<std::uint64_t, std::string> last_write_time(const fs::path& p) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return std::unexpected(last_error_text());
    return static_cast<std::uint64_t>(file_time(data.ftLastWriteTime));
}

std::expected<std::vector<DirEntry>, std::string> list_dir(const fs::path& folder) {
    WIN32_FIND_DATAW found{};
    std::wstring pattern = (folder / L"*").wstring();
    // FindExInfoBasic leaves out the short 8.3 names, and the large-fetch flag asks for bigger
    // batches per call.
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return std::vector<DirEntry>{};  // an empty drive root
        return std::unexpected(last_error_text(code));
    }
    std::vector<DirEntry> entries;
    do {
        std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        DirEntry e;
        e.name = narrow(name);
        e.is_dir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Folders report size 0. For a file, the two halves are joined the same way as in
        // file_time.
        e.size = e.is_dir ? 0 : (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        e.last_write_time = file_time(found.ftLastWriteTime);
        entries.push_back(std::move(e));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
}

std::string display_path(const fs::path& canonical) {
    // A local drive path drops the long-path prefix "\\?\"; a network share keeps "\\?\UNC\".
    std::string text = narrow(canonical.wstring());
    constexpr std::string_view prefix = "\\\\?\\";
    // For example, "\\?\C:\Videos" becomes "C:\Videos", while "\\?\UNC\srv\share" stays as it is.
    if (text.starts_with(prefix) && !std::string_view(text).substr(prefix.size()).starts_with("UNC\\"))
        text.erase(0, prefix.size());
    return text;
}

}  // namespace parlova::host
