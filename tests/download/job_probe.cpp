// A stand-in for the program in the job tests: it starts a child through the child-process
// facility, binds it to the kill-on-close job and then waits to be ended in the way the test asks.
//   job_probe <end> <program> [args...]
// <end> is "wait" (wait to be killed), "exit" (exit once the child has said something), "abort"
// (crash the same way) or "nojob" (make the job impossible to create, then bind twice).
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "download/library.h"
#include "host/child_process.h"

using namespace parlova;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string end = argv[1];
    host::SpawnOptions options;
    for (int i = 3; i < argc; ++i) options.args.push_back(argv[i]);
    auto child = host::spawn_program(argv[2], options);
    if (!child) {
        std::fprintf(stderr, "%s\n", child.error().c_str());
        return 3;
    }
    if (end == "nojob") {
        // No further descriptor can be opened (0 to 2 are taken), so the job cannot be made.
        rlimit none{0, 0};
        getrlimit(RLIMIT_NOFILE, &none);
        none.rlim_cur = 3;
        setrlimit(RLIMIT_NOFILE, &none);
        download::bind_to_job(child->pid());
    }
    download::bind_to_job(child->pid());
    std::printf("child %d\n", child->pid());
    std::fflush(stdout);
    // Hand the child's own lines on (the stand-ins print the ids of what they start).
    while (auto e = child->next()) {
        if (e->kind != host::ChildEvent::Kind::Stdout) continue;
        std::printf("%s\n", e->line.c_str());
        std::fflush(stdout);
        if (end == "exit") std::exit(0);
        if (end == "abort") std::abort();
        if (end == "nojob") std::exit(0);
    }
    for (;;) pause();
}
