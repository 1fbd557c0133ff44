#include "download/listing.h"
#include "host/runtime.h"
#include "lib/commands.h"

namespace parlova::commands {

void library(host::Call& call) {
    auto items = download::list_library(host::state<download::CaptionKinds>());
    if (!items) {
        call.reply.err(items.error());
        return;
    }
    Json shelf = Json::array();
    for (const auto& item : *items) shelf.push_back(download::to_json(item));
    call.reply.ok(shelf);
}

}  // namespace parlova::commands
