#include "captions/captions.h"
#include "download/library.h"
#include "history/history.h"
#include "lib/commands.h"

namespace parlova::commands {

// Flags a line by its index; the index is stored as given, even past the last line.
void flag_line(host::Call& call) {
    auto id = host::arg_text(call, "id");
    if (!id) return call.reply.err(id.error());
    auto line = host::arg_count(call, "line");
    if (!line) return call.reply.err(line.error());

    auto folder = download::video_dir(*id);
    if (!folder) return call.reply.err(folder.error());
    if (auto added = captions::add_flag(*folder, *line); !added) return call.reply.err(added.error());

    history::append_history("flag", Json{{"videoId", *id}, {"line", *line}});
    call.reply.ok(nullptr);
}

}  // namespace parlova::commands
