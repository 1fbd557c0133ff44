// Linked into the probe build of the program that the end-to-end tests run: the same start-up, with
// the pack download pointed at the test's loopback server and trusting the test's certificate
// authority, both named in the probe's environment. The product never reads these variables.
#include <cstdlib>

#include "dict/pack.h"

namespace {

const bool kPackSourceSet = [] {
    const char* url = std::getenv("PARLOVA_PROBE_PACK_URL");
    const char* ca = std::getenv("PARLOVA_PROBE_CA_FILE");
    if (url) {
        parlova::dict::set_pack_source_for_tests(parlova::dict::PackSource{
            url, ca ? std::optional<std::filesystem::path>(ca) : std::nullopt});
    }
    return true;
}();

}  // namespace
