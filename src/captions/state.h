#pragma once
// `Parsed`: the per-process cache from video id to that video's parsed caption lines.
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
};

}  // namespace parlova::captions
