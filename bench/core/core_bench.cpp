// Measures how fast the logger writes records to a file and how fast append_history appends
// records, from one thread and from eight at once, and the process's peak memory afterwards.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "history/history.h"
#include "host/log.h"

namespace fs = std::filesystem;
using namespace parlova;

namespace {

// The clock starts before the threads are spawned, so thread creation is counted. The rate is
// total calls divided by elapsed seconds: 8 threads of 25,000 give 200,000 calls.
template <class Work>
double per_second(int threads, int each, Work work) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) work(t, i);
        });
    for (auto& th : pool) th.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return threads * each / seconds;
}

}  // namespace

int main() {
    auto dir = fs::temp_directory_path() / ("parlova-core-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);

    // value() throws if the log file cannot be opened.
    log::install({}, log::Output::open_file(dir / "parlova.log", true).value());
    const std::string message = "download failed: ERROR: [youtube] abcdefghijk: Video unavailable\nsecond line";
    // Dividing by the thread count keeps each pass at 200,000 records in total.
    for (int threads : {1, 8}) {
        double rate = per_second(threads, 200000 / threads, [&](int, int) { log::warn(log::download, message); });
        std::printf("log records to a file, %d thread(s): %.0f records/s\n", threads, rate);
    }
    double filtered = per_second(1, 2000000, [&](int, int) { log::debug(log::dict, message); });
    std::printf("log records below the filter: %.0f records/s\n", filtered);

    for (int threads : {1, 8}) {
        // t and i make each record's fields differ between threads and calls. The total is 40,000
        // in both passes.
        double rate = per_second(threads, 40000 / threads, [&](int t, int i) {
            history::append_history("sent", Json{{"videoId", "abcdefghijk"}, {"line", t}, {"word", "unavailable"}, {"noteId", i}});
        });
        std::printf("history records appended, %d thread(s): %.0f records/s\n", threads, rate);
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux this figure is in KiB.
    std::printf("peak resident memory: %ld KiB\n", usage.ru_maxrss);
    fs::remove_all(dir);
}
