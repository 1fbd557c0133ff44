#include "captions/captions.h"
#include "history/history.h"
#include "host/try.h"
#include "lib/commands.h"
#include "lib/commands/video_args.h"

namespace parlova::commands {

// Flags a line by its index; the index is stored as given, even past the last line.
Result flag_line(const host::Call& call) {
    auto args = TRY(video_and_count(call, "line"));
    TRY(captions::add_flag(args.folder, args.count));

    history::append_history("flag", Json{{"videoId", args.id}, {"line", args.count}});
    return Json(nullptr);
}

}  // namespace parlova::commands
