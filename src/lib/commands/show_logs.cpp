#include <filesystem>
#include <system_error>

#include "host/opener.h"
#include "host/paths.h"
#include "lib/commands.h"

namespace parlova::commands {

// Creates the log folder when it is missing and shows it in the file manager.
void show_logs(host::Call& call) {
    auto dir = host::app_log_dir();
    if (!dir) return call.reply.err(dir.error());
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return call.reply.err(ec.message());
    if (auto opened = host::open_path(*dir); !opened) return call.reply.err(opened.error());
    call.reply.ok(nullptr);
}

}  // namespace parlova::commands
