#include "host/job.h"

namespace parlova::host {

// Placeholder until the Linux kill-on-close mechanism lands: binding fails softly.
struct KillJob::Impl {};

std::expected<KillJob*, std::string> KillJob::create() {
    return std::unexpected(std::string("kill-on-close jobs are not available yet"));
}

std::expected<void, std::string> KillJob::assign(int) {
    return std::unexpected(std::string("kill-on-close jobs are not available yet"));
}

}  // namespace parlova::host
