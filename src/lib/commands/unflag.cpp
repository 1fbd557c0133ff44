#include <algorithm>

#include "captions/captions.h"
#include "lib/commands.h"
#include "lib/commands/video_args.h"

namespace parlova::commands {

// Removes a line from the flags; the file is rewritten even when the line was not flagged, and the
// journal records only flags, not their removal.
void unflag(host::Call& call) {
    auto args = video_and_count(call, "line");
    if (!args) return call.reply.err(args.error());
    auto flags = captions::read_flags(args->folder);
    if (!flags) return call.reply.err(flags.error());
    std::erase(*flags, args->count);
    if (auto written = captions::write_flags(args->folder, *flags); !written) return call.reply.err(written.error());
    call.reply.ok(nullptr);
}

}  // namespace parlova::commands
