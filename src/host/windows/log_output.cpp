// The log's target on Windows: a handle opened for appending, shared so that other programs may read,
// write and delete the file while it is open; one write per line.
#include <windows.h>
#include <io.h>

#include <mutex>

#include "host/log.h"
#include "host/windows/text.h"

namespace parlova::log {

struct Output::Handle {
    HANDLE handle;
    bool owned;
    std::mutex mutex;
    ~Handle() {
        if (owned) ::CloseHandle(handle);
    }
};

Output::Output(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

Output Output::standard_error() {
    static auto handle = std::make_shared<Handle>(::GetStdHandle(STD_ERROR_HANDLE), false);
    return Output(handle);
}

std::expected<Output, std::string> Output::open_file(const std::filesystem::path& file, bool empty) {
    HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA | (empty ? GENERIC_WRITE : 0),
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             empty ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(host::last_error_text());
    return Output(std::make_shared<Handle>(h, true));
}

bool Output::is_terminal() const {
    DWORD mode = 0;
    return ::GetConsoleMode(handle_->handle, &mode) != 0;
}

void Output::write_line(std::string_view line) const {
    std::lock_guard lock(handle_->mutex);
    if (!handle_->handle || handle_->handle == INVALID_HANDLE_VALUE) return;  // a windowed program may have none
    DWORD n = 0;
    ::WriteFile(handle_->handle, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
}

}  // namespace parlova::log
