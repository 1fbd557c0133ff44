#include "captions/captions.h"
#include "host/runtime.h"
#include "host/try.h"
#include "lib/commands.h"

namespace parlova::commands {

// Reads caption and flags files, so it runs on the blocking pool (the dispatcher posts it there).
Result watch(const host::Call& call) {
    auto id = TRY(host::arg_text(call, "id"));
    auto data = TRY(captions::watch_data(host::state<captions::Parsed>(), id));
    return JsonText{captions::to_json_text(data)};
}

}  // namespace parlova::commands
