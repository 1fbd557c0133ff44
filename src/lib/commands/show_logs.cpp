#include <filesystem>
#include <system_error>

#include "host/opener.h"
#include "host/paths.h"
#include "host/try.h"
#include "lib/commands.h"

namespace parlova::commands {

// Creates the log folder when it is missing and shows it in the file manager.
Result show_logs(const host::Call&) {
    auto dir = TRY(host::app_log_dir());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    TRY(host::open_path(dir));
    return Json(nullptr);
}

}  // namespace parlova::commands
