#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/command.h"

namespace parlova::commands {

// The video id, one count argument and the id's folder, read in that order so the first fault is the
// one answered: the flag commands all start this way.
struct VideoCount {
    std::string id;
    std::uint64_t count = 0;
    std::filesystem::path folder;
};

std::expected<VideoCount, std::string> video_and_count(const host::Call& call, std::string_view count_key);

}  // namespace parlova::commands
