#include "download/pipeline.h"
#include "host/runtime.h"
#include "host/try.h"
#include "lib/commands.h"

namespace parlova::commands {

// Answers once yt-dlp has ended and the final event is out.
Result download(const host::Call& call) {
    auto url = TRY(host::arg_text(call, "url"));
    TRY(download::run_download(host::state<download::Busy>(), url));
    return Json(nullptr);
}

}  // namespace parlova::commands
