/*
 * Opens a downloaded video's file with the host opener. The folder lookup, the file search
 * (answering "video file missing") and the opener can each fail the call.
 */
#include "download/library.h"
#include "host/opener.h"
#include "host/try.h"
#include "lib/commands.h"

namespace parlova::commands {

Result play(const host::Call& call) {
    auto id = TRY(host::arg_text(call, "id"));
    auto folder = TRY(download::video_dir(id));
    auto file = download::find_video_file(folder, id);
    if (!file) return std::unexpected(std::string("video file missing"));
    TRY(host::open_path(*file));
    return Json(nullptr);
}

}  // namespace parlova::commands
