#include "lib/dispatch.h"

#include <string_view>

#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova {

namespace {

using Inline = void (*)(host::Call&);
using Task = void (*)(host::Call);

struct Entry {
    std::string_view name;
    Inline run_inline;
    Task run_task;
};

// Grouped by name length, the order in which names are tested.
constexpr Entry kCommands[] = {
    {"play", commands::play, nullptr},
    {"flag", commands::flag, nullptr},
    {"watch", nullptr, commands::watch},
    {"unflag", commands::unflag, nullptr},
    {"lookup", commands::lookup, nullptr},
    {"library", commands::library, nullptr},
    {"download", nullptr, commands::download},
    {"ielts_of", nullptr, commands::ielts_of},
    {"show_logs", commands::show_logs, nullptr},
    {"flag_line", commands::flag_line, nullptr},
    {"pack_state", commands::pack_state, nullptr},
    {"anki_state", nullptr, commands::anki_state},
    {"send_cards", nullptr, commands::send_cards},
    {"downloading", commands::downloading, nullptr},
    {"show_folder", commands::show_folder, nullptr},
    {"update_waiting", commands::update_waiting, nullptr},
    {"install_update", nullptr, commands::install_update},
};

}  // namespace

bool dispatch_command(host::Call& call) {
    const std::string_view name = call.name;
    if (name.size() < 4 || name.size() > 14) return false;
    for (const auto& e : kCommands) {
        if (e.name.size() != name.size() || e.name != name) continue;
        if (e.run_inline) {
            e.run_inline(call);
        } else {
            // The task takes the call unread, with its response channel.
            host::spawn([task = e.run_task, c = std::move(call)]() mutable { task(std::move(c)); });
        }
        return true;
    }
    return false;
}

bool dispatch_command_shim(host::Call call) { return dispatch_command(call); }

}  // namespace parlova
