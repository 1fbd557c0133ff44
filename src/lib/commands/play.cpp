#include "download/library.h"
#include "host/opener.h"
#include "lib/commands.h"

namespace parlova::commands {

void play(host::Call& call) {
    auto id = host::arg_text(call, "id");
    if (!id) {
        call.reply.err(id.error());
        return;
    }
    auto folder = download::video_dir(*id);
    if (!folder) {
        call.reply.err(folder.error());
        return;
    }
    auto file = download::find_video_file(*folder, *id);
    if (!file) {
        call.reply.err("video file missing");
        return;
    }
    if (auto opened = host::open_path(*file); !opened) {
        call.reply.err(opened.error());
        return;
    }
    call.reply.ok(nullptr);
}

}  // namespace parlova::commands
