#include "download/files.h"

#include "host/files.h"

namespace parlova::download {

std::optional<std::string> read_file(const std::filesystem::path& p) { return host::read_file(p); }

}  // namespace parlova::download
