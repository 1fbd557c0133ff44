#include "lib/dispatch.h"

#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "host/log.h"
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

const Entry* find(std::string_view name) {
    for (const auto& e : kCommands) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// A body that throws still answers its call, so the page's promise never hangs.
template <class Body>
void answering_on_failure(const host::Reply& reply, std::string_view name, Body&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        log::error(log::core, fmt::format("command {} failed: {}", name, e.what()));
        reply.err(e.what());
    } catch (...) {
        log::error(log::core, fmt::format("command {} failed", name));
        reply.err(fmt::format("command {} failed", name));
    }
}

}  // namespace

std::optional<Run> command_run(std::string_view name) {
    const Entry* e = find(name);
    if (!e) return std::nullopt;
    return e->run_inline ? Run::Inline : Run::Task;
}

bool dispatch_command(host::Call& call) {
    const Entry* e = find(call.name);
    if (!e) return false;
    if (e->run_inline) {
        answering_on_failure(call.reply, e->name, [&] { e->run_inline(call); });
    } else {
        // The task takes the call unread, with its response channel.
        host::spawn([task = e->run_task, name = e->name, c = std::move(call)]() mutable {
            host::Reply reply = c.reply;
            answering_on_failure(reply, name, [&] { task(std::move(c)); });
        });
    }
    return true;
}

bool dispatch_command_shim(host::Call call) { return dispatch_command(call); }

}  // namespace parlova
