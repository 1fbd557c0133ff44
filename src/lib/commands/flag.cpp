#include "captions/captions.h"
#include "history/history.h"
#include "host/runtime.h"
#include "host/try.h"
#include "lib/commands.h"
#include "lib/commands/video_args.h"

namespace parlova::commands {

// Flags the line played at `atMs` (the line choice forgives a press just after a new line began) and
// answers its index, or null before the first line.
Result flag(const host::Call& call) {
    auto args = TRY(video_and_count(call, "atMs"));
    auto lines = TRY(captions::parsed_captions(host::state<captions::Parsed>(), args.folder, args.id));

    auto line = captions::line_at(*lines, args.count);
    if (!line) return Json(nullptr);
    TRY(captions::add_flag(args.folder, *line));

    history::append_history("flag", Json{{"videoId", args.id}, {"line", *line}, {"atMs", args.count}});
    return Json(*line);
}

}  // namespace parlova::commands
