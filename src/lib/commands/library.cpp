#include "download/listing.h"
#include "lib/commands.h"

namespace parlova::commands {

void library(host::Call& call) {
    // What this run's listings learnt of the json3 files: an unchanged file is not read again.
    static download::CaptionKinds kinds;
    auto items = download::list_library(kinds);
    if (!items) {
        call.reply.err(items.error());
        return;
    }
    Json shelf = Json::array();
    for (const auto& item : *items) shelf.push_back(download::to_json(item));
    call.reply.ok(shelf);
}

}  // namespace parlova::commands
