// The opener on Windows: the shell's default verb for the file or folder.
#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include "host/opener.h"
#include "host/windows/text.h"

namespace parlova::host {

std::expected<void, std::string> open_path(const std::filesystem::path& p) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = p.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info))
        return std::unexpected(fmt::format("failed to open {}: {}", narrow(p.wstring()), last_error_text()));
    return {};
}

}  // namespace parlova::host
