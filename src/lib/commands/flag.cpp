#include "captions/captions.h"
#include "history/history.h"
#include "host/runtime.h"
#include "lib/commands.h"
#include "lib/commands/video_args.h"

namespace parlova::commands {

// Flags the line played at `atMs` (the line choice forgives a press just after a new line began) and
// answers its index, or null before the first line.
void flag(host::Call& call) {
    auto args = video_and_count(call, "atMs");
    if (!args) return call.reply.err(args.error());
    auto lines = captions::parsed_captions(host::state<captions::Parsed>(), args->folder, args->id);
    if (!lines) return call.reply.err(lines.error());

    auto line = captions::line_at(**lines, args->count);
    if (!line) return call.reply.ok(nullptr);
    if (auto added = captions::add_flag(args->folder, *line); !added) return call.reply.err(added.error());

    history::append_history("flag", Json{{"videoId", args->id}, {"line", *line}, {"atMs", args->count}});
    call.reply.ok(*line);
}

}  // namespace parlova::commands
