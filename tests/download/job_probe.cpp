// A stand-in for the program in the job tests: it starts a child inside the kill-on-close job and
// then waits to be ended in the way the test asks.
//   job_probe <end> <program> [args...]
// <end> is "wait" (wait to be killed), "exit" (exit once the child has said something), "abort"
// (crash the same way), "nojob" (make the job impossible to create, bind the probe itself, then
// start the child) or "bind" (start the child outside the job, then bind it by its id).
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
    if (end == "nojob") {
        // While no further descriptor can be opened (0 to 2 are taken) the job is asked for first,
        // so it cannot be made; then the limit is lifted again for the child's own start.
        rlimit limit{0, 0};
        getrlimit(RLIMIT_NOFILE, &limit);
        rlimit none = limit;
        none.rlim_cur = 3;
        setrlimit(RLIMIT_NOFILE, &none);
        download::bind_to_job(::getpid());
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    auto child = end == "bind" ? host::spawn_program(argv[2], options) : download::spawn_bound(argv[2], options);
    if (!child) {
        std::fprintf(stderr, "%s\n", child.error().c_str());
        return 3;
    }
    if (end == "bind") download::bind_to_job(child->pid());
    std::printf("child %d\n", child->pid());
    std::fflush(stdout);
    // Hand the child's own lines on (the stand-ins print the ids of what they start).
    while (auto e = child->next()) {
        if (e->kind != host::ChildEvent::Kind::Stdout) continue;
        std::printf("%s\n", e->line.c_str());
        std::fflush(stdout);
        if (end == "exit") std::exit(0);
        if (end == "abort") std::abort();
        if (end == "nojob" || end == "bind") std::exit(0);
    }
    for (;;) pause();
}
