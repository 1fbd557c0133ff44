#include "host/files.h"

namespace parlova::host {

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

}  // namespace parlova::host
