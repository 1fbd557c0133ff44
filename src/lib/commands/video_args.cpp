/*
 * Gathers a flag command's shared arguments into a VideoCount, returning the first failure
 * unchanged, so a bad id wins over a bad count.
 */
#include "lib/commands/video_args.h"

#include "download/library.h"
#include "host/try.h"

namespace parlova::commands {

std::expected<VideoCount, std::string> video_and_count(const host::Call& call, std::string_view count_key) {
    std::string id = TRY(host::arg_text(call, "id"));
    const auto count = TRY(host::arg_count(call, count_key));
    std::filesystem::path folder = TRY(download::video_dir(id));
    return VideoCount{std::move(id), count, std::move(folder)};
}

}  // namespace parlova::commands
