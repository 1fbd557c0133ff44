/*
 * Passes host::read_file's result on as an optional string, so every failure it reports becomes
 * none and its reason is dropped.
 */
#include "download/files.h"

#include "host/files.h"

namespace parlova::download {

std::optional<std::string> read_file(const std::filesystem::path& p, std::uint64_t max_bytes) {
    auto bytes = host::read_file(p, max_bytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace parlova::download
