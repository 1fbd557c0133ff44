/*
 * Shows a video's folder, or the library folder when no id is given, creating it first so the
 * opener finds it; creation errors answer their message.
 */
#include <system_error>

#include "download/library.h"
#include "host/opener.h"
#include "host/try.h"
#include "lib/commands.h"

namespace parlova::commands {

Result show_folder(const host::Call& call) {
    auto id = TRY(host::arg_optional_text(call, "id"));
    auto folder = TRY(id ? download::video_dir(*id) : download::library_dir());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    TRY(host::open_path(folder));
    return Json(nullptr);
}

}  // namespace parlova::commands
