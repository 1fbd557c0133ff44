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
    download::run_download(host::state<download::Busy>(), *url, call.reply);
}

}  // namespace parlova::commands
