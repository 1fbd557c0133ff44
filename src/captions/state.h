#pragma once
// `Parsed`: the per-process cache from video id to that video's parsed caption lines.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "captions/caption.h"

namespace parlova::captions {

struct Parsed {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const std::vector<CaptionLine>>> by_id;
    // Counts the entries dropped so far (guarded by `mutex`): a load that began before a drop may
    // have read the file that was replaced, so it answers its lines without keeping them.
    std::uint64_t drops = 0;
};

}  // namespace parlova::captions
