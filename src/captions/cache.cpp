// The `Parsed` cache: each video's caption lines parsed once per run and shared by reference.
#include "captions/captions.h"

namespace parlova::captions {

std::expected<SharedLines, std::string> parsed_captions(Parsed& cache, const std::filesystem::path& folder,
                                                        std::string_view id) {
    const std::string key(id);
    std::uint64_t drops_before = 0;
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.by_id.find(key); it != cache.by_id.end()) return it->second;
        drops_before = cache.drops;
    }
    // Loaded without the lock: a slow file never holds up other videos' look-ups.
    auto lines = load_captions(folder, id);
    if (!lines) return std::unexpected(std::move(lines.error()));
    auto shared = std::make_shared<const std::vector<CaptionLine>>(std::move(*lines));
    std::lock_guard lock(cache.mutex);
    if (cache.drops == drops_before) cache.by_id.insert_or_assign(key, shared);
    return shared;
}

void forget_captions(Parsed& cache, std::string_view id) {
    std::lock_guard lock(cache.mutex);
    cache.by_id.erase(std::string(id));
    ++cache.drops;
}

}  // namespace parlova::captions
