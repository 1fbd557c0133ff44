// The Windows package form: an installer executable (".exe"), started with "/passive" when the
// install mode is "passive" (unattended, with its progress window). It is started through the shell
// so that an installer that needs administrator rights can ask for them.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/updater.h"

namespace parlova::host::detail {

namespace {

std::string last_error_text() {
    DWORD code = ::GetLastError();
    char* buffer = nullptr;
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = n && buffer ? std::string(buffer, n) : "error " + std::to_string(code);
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

std::string updater_target() {
#if defined(_M_ARM64) || defined(__aarch64__)
    return "windows-aarch64";
#else
    return "windows-x86_64";
#endif
}

std::string package_file_name(std::string_view version) {
    return "Parlova-" + std::string(version) + "-setup.exe";
}

namespace {

constexpr std::wstring_view kDownloadPrefix = L"parlova-update-";

std::expected<std::filesystem::path, std::string> temp_base() {
    wchar_t temp[MAX_PATH + 1];
    DWORD len = ::GetTempPathW(MAX_PATH + 1, temp);
    if (len == 0 || len > MAX_PATH) return std::unexpected(last_error_text());
    return std::filesystem::path(temp);
}

// The names make_download_dir gives: the prefix, then digits and dashes (process, tick, attempt).
bool is_download_dir_name(std::wstring_view name) {
    if (!name.starts_with(kDownloadPrefix) || name.size() == kDownloadPrefix.size()) return false;
    for (wchar_t c : name.substr(kDownloadPrefix.size()))
        if (!(c >= L'0' && c <= L'9') && c != L'-') return false;
    return true;
}

// A handle on the folder that lets others read and write in it but not delete it, and that no
// one can open for exclusive use while it is held.
HANDLE hold_folder(const std::filesystem::path& dir, DWORD share) {
    return ::CreateFileW(dir.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

std::expected<DownloadFolder, std::string> make_download_dir() {
    auto base = temp_base();
    if (!base) return std::unexpected("cannot make a folder for the update: " + base.error());
    // A new folder below the user's own temporary folder, which other users cannot open.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto dir = *base / (std::wstring(kDownloadPrefix) + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(attempt));
        if (::CreateDirectoryW(dir.c_str(), nullptr)) {
            HANDLE h = hold_folder(dir, FILE_SHARE_READ | FILE_SHARE_WRITE);
            if (h == INVALID_HANDLE_VALUE) {
                auto why = last_error_text();
                ::RemoveDirectoryW(dir.c_str());
                return std::unexpected("cannot make a folder for the update: " + why);
            }
            return DownloadFolder{dir, reinterpret_cast<std::intptr_t>(h)};
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return std::unexpected("cannot make a folder for the update: " + last_error_text());
}

void release_download_dir(DownloadFolder& folder) {
    if (folder.handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(folder.handle));
    folder.handle = -1;
}

void remove_unheld_download_dirs() {
    auto base = temp_base();
    if (!base) return;
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((*base / (std::wstring(kDownloadPrefix) + L"*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !is_download_dir_name(found.cFileName))
            continue;
        auto dir = *base / found.cFileName;
        // A folder a download still holds cannot be opened for exclusive use; an installer still
        // running keeps its own file, which then stays until a later start.
        HANDLE h = hold_folder(dir, 0);
        if (h == INVALID_HANDLE_VALUE) continue;
        ::CloseHandle(h);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

std::expected<std::FILE*, std::string> create_package_file(const std::filesystem::path& file) {
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return std::unexpected(std::string("cannot open the package file"));
    }
    std::FILE* out = ::_fdopen(fd, "wb");
    if (!out) {
        ::_close(fd);
        return std::unexpected(std::string("cannot open the package file"));
    }
    return out;
}

std::expected<void, std::string> launch_installer(const DownloadFolder&, const std::filesystem::path& package,
                                                  const UpdaterSettings& settings) {
    std::wstring params;
    if (settings.install_mode == "passive") params = L"/passive";
    else if (settings.install_mode == "quiet") params = L"/quiet";
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    std::wstring file = package.wstring();
    info.lpFile = file.c_str();
    info.lpParameters = params.empty() ? nullptr : params.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return std::unexpected(last_error_text());
    if (info.hProcess) ::CloseHandle(info.hProcess);
    return {};
}

void end_process_for_installer() {
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace parlova::host::detail
