#include "captions/captions.h"
#include "download/pipeline.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova::commands {

void download(host::Call call) {
    auto url = host::arg_text(call, "url");
    if (!url) {
        call.reply.err(url.error());
        return;
    }
    // The folder now holds the files just fetched: the next `watch` and `flag` read its captions anew.
    download::run_download(host::state<download::Busy>(), *url, call.reply,
                           [&parsed = host::state<captions::Parsed>()](std::string_view id) {
                               captions::forget_captions(parsed, id);
                           });
}

}  // namespace parlova::commands
