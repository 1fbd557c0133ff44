#include "lib/dispatch.h"

#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "host/log.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova {

namespace {

using Body = commands::Result (*)(const host::Call&);

struct Entry {
    std::string_view name;
    Run run;
    Body body;
    // JSON text answered when the body throws; empty: the failure's description is the error.
    std::string_view thrown_answer = {};
};

// Grouped by name length, the order in which names are tested.
constexpr Entry kCommands[] = {
    {"play", Run::Inline, commands::play},
    {"flag", Run::Inline, commands::flag},
    {"watch", Run::Blocking, commands::watch},
    {"unflag", Run::Inline, commands::unflag},
    {"lookup", Run::Inline, commands::lookup},
    {"library", Run::Inline, commands::library},
    {"download", Run::Task, commands::download},
    {"ielts_of", Run::Blocking, commands::ielts_of, "[]"},
    {"show_logs", Run::Inline, commands::show_logs},
    {"flag_line", Run::Inline, commands::flag_line},
    {"pack_state", Run::Inline, commands::pack_state},
    {"anki_state", Run::Task, commands::anki_state},
    {"send_cards", Run::Task, commands::send_cards},
    {"downloading", Run::Inline, commands::downloading},
    {"show_folder", Run::Inline, commands::show_folder},
    {"update_waiting", Run::Inline, commands::update_waiting},
    {"install_update", Run::Task, commands::install_update},
};

const Entry* find(std::string_view name) {
    for (const auto& e : kCommands) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// What a body that threw answers, described as the runtime would for the blocking pool.
void answer_thrown(const Entry& e, const host::Reply& reply, const char* what) {
    log::error(log::core, what ? fmt::format("command {} failed: {}", e.name, what)
                               : fmt::format("command {} failed", e.name));
    if (!e.thrown_answer.empty()) return reply.ok_json_text(std::string(e.thrown_answer));
    if (e.run == Run::Blocking)
        return reply.err(what ? fmt::format("the {} task failed: {}", e.name, what)
                              : fmt::format("the {} task failed", e.name));
    reply.err(what ? std::string(what) : fmt::format("command {} failed", e.name));
}

// Runs the body and answers its call once: the only place a command's call is answered, and the
// only catch on its way, so a page's promise never hangs.
void run_and_answer(const Entry& e, const host::Call& call) {
    try {
        auto result = e.body(call);
        if (!result) return call.reply.err(result.error());
        if (auto* text = std::get_if<commands::JsonText>(&*result))
            return call.reply.ok_json_text(std::move(text->text));
        call.reply.ok(std::get<Json>(*result));
    } catch (const std::exception& ex) {
        answer_thrown(e, call.reply, ex.what());
    } catch (...) {
        answer_thrown(e, call.reply, nullptr);
    }
}

}  // namespace

std::optional<Run> command_run(std::string_view name) {
    const Entry* e = find(name);
    if (!e) return std::nullopt;
    return e->run;
}

bool dispatch_command(host::Call& call) {
    const Entry* e = find(call.name);
    if (!e) return false;
    switch (e->run) {
        case Run::Inline: run_and_answer(*e, call); break;
        // A task takes the call unread, with its response channel.
        case Run::Task: host::spawn([e, c = std::move(call)] { run_and_answer(*e, c); }); break;
        case Run::Blocking: host::spawn_blocking([e, c = std::move(call)] { run_and_answer(*e, c); }); break;
    }
    return true;
}

bool dispatch_command_shim(host::Call call) { return dispatch_command(call); }

}  // namespace parlova
