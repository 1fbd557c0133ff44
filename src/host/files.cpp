// The portable half of the file services: the temporary-name rule and the whole-file read.
#include "host/files.h"

namespace parlova::host {

// The length check comes first so every later index and substring stays in range: for target
// "a.json" the name must be exactly 1+6+1+16+4 = 28 bytes. Only lower-case hex digits pass.
bool is_temporary_name_of(std::string_view name, std::string_view target_name) {
    constexpr std::string_view kSuffix = ".tmp";
    constexpr std::size_t kDigits = 16;
    if (name.size() != 1 + target_name.size() + 1 + kDigits + kSuffix.size()) return false;
    if (name[0] != '.' || name.substr(1, target_name.size()) != target_name) return false;
    std::string_view rest = name.substr(1 + target_name.size());
    if (rest[0] != '.' || !rest.ends_with(kSuffix)) return false;
    for (char c : rest.substr(1, kDigits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& p, std::uint64_t max_bytes,
                                                std::size_t spare) {
    // A fresh buffer on each call, so unlike read_file_into no room is reused between reads.
    std::string data;
    if (auto read = read_file_into(p, max_bytes, spare, data); !read) return std::unexpected(std::move(read.error()));
    return data;
}

}  // namespace parlova::host
