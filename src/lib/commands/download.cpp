#include "captions/captions.h"
#include "download/pipeline.h"
#include "host/runtime.h"
#include "host/try.h"
#include "lib/commands.h"

namespace parlova::commands {

// Answers once yt-dlp has ended and the final event is out. The folder then holds the files just
// fetched: the next `watch` and `flag` read its captions anew.
Result download(const host::Call& call) {
    auto url = TRY(host::arg_text(call, "url"));
    TRY(download::run_download(host::state<download::Busy>(), url, [](std::string_view id) {
        captions::forget_captions(host::state<captions::Parsed>(), id);
    }));
    return Json(nullptr);
}

}  // namespace parlova::commands
