#include <algorithm>

#include "captions/captions.h"
#include "download/library.h"
#include "lib/commands.h"

namespace parlova::commands {

// Removes a line from the flags; the file is rewritten even when the line was not flagged, and the
// journal records only flags, not their removal.
void unflag(host::Call& call) {
    auto id = host::arg_text(call, "id");
    if (!id) return call.reply.err(id.error());
    auto line = host::arg_count(call, "line");
    if (!line) return call.reply.err(line.error());

    auto folder = download::video_dir(*id);
    if (!folder) return call.reply.err(folder.error());
    auto flags = captions::read_flags(*folder);
    if (!flags) return call.reply.err(flags.error());
    std::erase(*flags, *line);
    if (auto written = captions::write_flags(*folder, *flags); !written) return call.reply.err(written.error());
    call.reply.ok(nullptr);
}

}  // namespace parlova::commands
