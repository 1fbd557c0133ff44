#include <fmt/format.h>
#include <future>
#include <memory>

#include "captions/captions.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova::commands {

// Reads caption and flags files, so the work runs on the blocking pool while this task waits.
void watch(host::Call call) {
    auto id = host::arg_text(call, "id");
    if (!id) return call.reply.err(id.error());

    using Answer = std::expected<captions::WatchData, std::string>;
    auto done = std::make_shared<std::promise<Answer>>();
    auto answer = done->get_future();
    host::spawn_blocking([done, id = std::move(*id)] {
        try {
            done->set_value(captions::watch_data(id));
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });

    try {
        auto data = answer.get();
        if (!data) return call.reply.err(data.error());
        call.reply.ok_json_text(captions::to_json_text(*data));
    } catch (const std::exception& e) {
        call.reply.err(fmt::format("the watch task failed: {}", e.what()));
    } catch (...) {
        call.reply.err("the watch task failed");
    }
}

}  // namespace parlova::commands
