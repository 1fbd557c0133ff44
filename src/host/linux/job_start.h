#pragma once
// How the Linux child-process facility has the kill-on-close job's guardian start a child.
#include <expected>
#include <string>
#include <vector>

#include "host/job.h"

namespace parlova::host {

// Everything the guardian needs to start one child: the program, its arguments (the first is the
// program's own name), its environment, the working folder (empty: the guardian's) and four
// descriptors. The child gets out and err as its standard output and error and /dev/null as its
// input; on a failed exec it writes its errno into ready. When the child ends, the guardian writes
// its wait status (an int) into status and closes it.
struct JobStart {
    const std::string* program;
    const std::vector<std::string>* args;
    const std::vector<std::string>* env;
    const std::string* cwd;
    int out, err, ready, status;
};

// The started child's process id; the error is the system's description.
std::expected<int, std::string> start_in_job(KillJob& job, const JobStart& start);

}  // namespace parlova::host
