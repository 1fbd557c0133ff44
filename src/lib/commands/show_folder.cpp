#include <system_error>

#include "download/library.h"
#include "host/opener.h"
#include "lib/commands.h"

namespace parlova::commands {

void show_folder(host::Call& call) {
    auto id = host::arg_optional_text(call, "id");
    if (!id) {
        call.reply.err(id.error());
        return;
    }
    auto folder = *id ? download::video_dir(**id) : download::library_dir();
    if (!folder) {
        call.reply.err(folder.error());
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
    if (ec) {
        call.reply.err(ec.message());
        return;
    }
    if (auto opened = host::open_path(*folder); !opened) {
        call.reply.err(opened.error());
        return;
    }
    call.reply.ok(nullptr);
}

}  // namespace parlova::commands
