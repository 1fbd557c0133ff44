#include "lib/commands/video_args.h"

#include "download/library.h"

namespace parlova::commands {

std::expected<VideoCount, std::string> video_and_count(const host::Call& call, std::string_view count_key) {
    auto id = host::arg_text(call, "id");
    if (!id) return std::unexpected(id.error());
    auto count = host::arg_count(call, count_key);
    if (!count) return std::unexpected(count.error());
    auto folder = download::video_dir(*id);
    if (!folder) return std::unexpected(folder.error());
    return VideoCount{std::move(*id), *count, std::move(*folder)};
}

}  // namespace parlova::commands
