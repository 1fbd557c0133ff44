/*
 * Supplies the command-name lists for the host's access-control table: the commands of each
 * plug-in, which pages are refused, and the event built-ins, which the main window's pages may
 * call.
 */
#include "host/app_host.h"

namespace parlova::host {

std::vector<std::string> plugin_command_names(Plugin plugin) {
    switch (plugin) {
        case Plugin::ChildProcess:
            return {"child_process.open", "child_process.execute", "child_process.spawn",
                    "child_process.stdin_write", "child_process.kill"};
        case Plugin::Opener:
            return {"opener.open_url", "opener.open_path", "opener.reveal_item_in_dir"};
        case Plugin::Updater:
            return {"updater.check", "updater.download", "updater.install",
                    "updater.download_and_install"};
    }
    // Reached only for a value outside the enumerators; the empty list refuses nothing.
    return {};
}

std::vector<std::string> event_command_names() {
    return {"event.listen", "event.unlisten", "event.emit", "event.emit_to"};
}

}  // namespace parlova::host
