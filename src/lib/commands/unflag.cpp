#include <algorithm>

#include "captions/captions.h"
#include "host/try.h"
#include "lib/commands.h"
#include "lib/commands/video_args.h"

namespace parlova::commands {

// Removes a line from the flags; the file is rewritten even when the line was not flagged, and the
// journal records only flags, not their removal.
Result unflag(const host::Call& call) {
    auto args = TRY(video_and_count(call, "line"));
    auto flags = TRY(captions::read_flags(args.folder));
    std::erase(flags, args.count);
    TRY(captions::write_flags(args.folder, flags));
    return Json(nullptr);
}

}  // namespace parlova::commands
