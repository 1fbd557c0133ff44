/*
 * Answers the library shelf as a JSON array, one download::to_json per listed item in listing
 * order; a listing failure becomes the call's error.
 */
#include "download/listing.h"
#include "host/runtime.h"
#include "host/try.h"
#include "lib/commands.h"

namespace parlova::commands {

Result library(const host::Call&) {
    auto items = TRY(download::list_library(host::state<download::CaptionKinds>()));
    Json shelf = Json::array();
    for (const auto& item : items) shelf.push_back(download::to_json(item));
    return shelf;
}

}  // namespace parlova::commands
