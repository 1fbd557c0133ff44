/*
 * Makes the shared job once, thread-safely on first call; a failed create caches null.
 */
#include "host/job.h"

namespace parlova::host {

KillJob* KillJob::shared() {
    static KillJob* const job = [] {
        auto made = create();
        return made ? *made : nullptr;
    }();
    return job;
}

}  // namespace parlova::host
