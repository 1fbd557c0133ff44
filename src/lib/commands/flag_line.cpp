#include "captions/captions.h"
#include "history/history.h"
#include "lib/commands.h"
#include "lib/commands/video_args.h"

namespace parlova::commands {

// Flags a line by its index; the index is stored as given, even past the last line.
void flag_line(host::Call& call) {
    auto args = video_and_count(call, "line");
    if (!args) return call.reply.err(args.error());
    if (auto added = captions::add_flag(args->folder, args->count); !added) return call.reply.err(added.error());

    history::append_history("flag", Json{{"videoId", args->id}, {"line", args->count}});
    call.reply.ok(nullptr);
}

}  // namespace parlova::commands
