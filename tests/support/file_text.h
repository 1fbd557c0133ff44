#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace parlova::testing {

// The whole content of a file, or "" when it cannot be read: tests compare it with what they expect,
// and a file that is not there yet reads as empty while they poll for it.
inline std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace parlova::testing
