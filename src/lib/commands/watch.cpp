#include <fmt/format.h>

#include "captions/captions.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova::commands {

// Reads caption and flags files, so the work runs on the blocking pool, which answers the call
// itself: no worker waits for it.
void watch(host::Call call) {
    auto id = host::arg_text(call, "id");
    if (!id) return call.reply.err(id.error());
    host::spawn_blocking([&cache = host::state<captions::Parsed>(), reply = call.reply, id = std::move(*id)] {
        try {
            auto data = captions::watch_data(cache, id);
            if (!data) return reply.err(data.error());
            reply.ok_json_text(captions::to_json_text(*data));
        } catch (const std::exception& e) {
            reply.err(fmt::format("the watch task failed: {}", e.what()));
        } catch (...) {
            reply.err("the watch task failed");
        }
    });
}

}  // namespace parlova::commands
