#include "captions/captions.h"
#include "download/library.h"
#include "history/history.h"
#include "lib/commands.h"

namespace parlova::commands {

// Flags the line played at `atMs` (the line choice forgives a press just after a new line began) and
// answers its index, or null before the first line.
void flag(host::Call& call) {
    auto id = host::arg_text(call, "id");
    if (!id) return call.reply.err(id.error());
    auto at_ms = host::arg_count(call, "atMs");
    if (!at_ms) return call.reply.err(at_ms.error());

    auto folder = download::video_dir(*id);
    if (!folder) return call.reply.err(folder.error());
    auto lines = captions::parsed_captions(*folder, *id);
    if (!lines) return call.reply.err(lines.error());

    auto line = captions::line_at(**lines, *at_ms);
    if (!line) return call.reply.ok(nullptr);
    if (auto added = captions::add_flag(*folder, *line); !added) return call.reply.err(added.error());

    history::append_history("flag", Json{{"videoId", *id}, {"line", *line}, {"atMs", *at_ms}});
    call.reply.ok(*line);
}

}  // namespace parlova::commands
