#pragma once
// The bodies of the program's commands. The dispatcher matches the name, runs the body the way its
// table row says (inline, as a task, or as a task on the blocking pool) and answers the call once,
// from what the body returns. A body reads its own arguments with the host's argument reader.
#include <expected>
#include <string>
#include <variant>

#include "host/command.h"
#include "host/json.h"

namespace parlova::commands {

// JSON text a body wrote itself: one compact, valid UTF-8 value, handed on as it stands (large
// answers are never built as a second document).
struct JsonText {
    std::string text;
};

// What a command answers: a JSON value or JSON text; the error is the call's error text.
using Answer = std::variant<Json, JsonText>;
using Result = std::expected<Answer, std::string>;

// Inline commands: run on the thread that delivers calls, one after another.
Result play(const host::Call& call);
Result flag(const host::Call& call);
Result unflag(const host::Call& call);
Result lookup(const host::Call& call);
Result library(const host::Call& call);
Result show_logs(const host::Call& call);
Result flag_line(const host::Call& call);
Result pack_state(const host::Call& call);
Result downloading(const host::Call& call);
Result show_folder(const host::Call& call);
Result update_waiting(const host::Call& call);

// Task commands: run detached (on a worker, or for `watch` and `ielts_of` on the blocking pool).
Result watch(const host::Call& call);
Result download(const host::Call& call);
Result ielts_of(const host::Call& call);
Result anki_state(const host::Call& call);
Result send_cards(const host::Call& call);
// Returns only when the install failed before the installer was due to start; otherwise the
// program ends or restarts without an answer.
Result install_update(const host::Call& call);

}  // namespace parlova::commands
