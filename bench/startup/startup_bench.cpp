// Starts the real program a few times (through WebDriver, in a fresh home each time) and reports
// the time from the process's start to the page's first contentful paint, then the RSS and PSS of
// the program's process tree (UI process plus the web engine's processes) once the page is idle.
//   startup_bench [runs]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_session.h"

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Fields after the command name in /proc/<pid>/stat (state is field 3).
std::vector<std::string> stat_fields(int pid) {
    auto s = read(fmt::format("/proc/{}/stat", pid));
    auto close = s.rfind(')');
    std::vector<std::string> out;
    if (close == std::string::npos) return out;
    std::istringstream rest(s.substr(close + 2));
    for (std::string f; rest >> f;) out.push_back(f);
    return out;
}

// The process's start as milliseconds since the epoch. The kernel counts a process's start in clock
// ticks since boot (CLOCK_BOOTTIME); the boot moment on the epoch clock is the offset between the two
// clocks read now. (btime in /proc/stat is whole seconds, so it would shift every figure by a fraction
// of a second that differs from boot to boot.)
double start_epoch_ms(int pid) {
    auto f = stat_fields(pid);
    double ticks = std::stod(f.at(19));  // starttime is field 22; f[0] is field 3
    timespec real{}, boot{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    double boot_epoch_ms = (real.tv_sec - boot.tv_sec) * 1000.0 + (real.tv_nsec - boot.tv_nsec) / 1e6;
    return boot_epoch_ms + ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<int> tree(int root) {
    std::map<int, std::vector<int>> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto f = stat_fields(std::stoi(name));
        if (f.size() > 1) children[std::stoi(f[1])].push_back(std::stoi(name));
    }
    std::vector<int> out{root};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (int c : children[out[i]]) out.push_back(c);
    return out;
}

struct Memory {
    std::string name;
    long rss_kb = 0, pss_kb = 0;
};

Memory memory(int pid) {
    Memory m;
    m.name = read(fmt::format("/proc/{}/comm", pid));
    if (!m.name.empty() && m.name.back() == '\n') m.name.pop_back();
    std::istringstream in(read(fmt::format("/proc/{}/smaps_rollup", pid)));
    for (std::string line; std::getline(in, line);) {
        long kb = 0;
        if (std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1) m.rss_kb = kb;
        if (std::sscanf(line.c_str(), "Pss: %ld kB", &kb) == 1) m.pss_kb = kb;
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<double> paints;
    std::vector<Memory> last;
    for (int i = 0; i < runs; ++i) {
        parlova::testing::AppSession app;
        app.start();
        // The page's own record of its first contentful paint, on the epoch clock.
        auto paint = app.eval_js(R"(
          return new Promise((resolve) => {
            const look = () => {
              const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint')
                     || performance.getEntriesByType('paint')[0];
              if (e) resolve(performance.timeOrigin + e.startTime); else setTimeout(look, 20);
            };
            look();
          });)");
        double ms = paint.get<double>() - start_epoch_ms(app.app_pid());
        paints.push_back(ms);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        last.clear();
        for (int pid : tree(app.app_pid())) last.push_back(memory(pid));
        std::printf("run %d: start to first paint %.0f ms\n", i + 1, ms);
        app.stop();
    }
    std::sort(paints.begin(), paints.end());
    std::printf("start to first paint: median %.0f ms, min %.0f ms, max %.0f ms (%d runs)\n",
                paints[paints.size() / 2], paints.front(), paints.back(), runs);
    long rss = 0, pss = 0;
    for (const auto& m : last) {
        std::printf("  %-24s RSS %7.1f MiB  PSS %7.1f MiB\n", m.name.c_str(), m.rss_kb / 1024.0, m.pss_kb / 1024.0);
        rss += m.rss_kb;
        pss += m.pss_kb;
    }
    std::printf("process tree (last run, page idle): RSS %.1f MiB, PSS %.1f MiB\n", rss / 1024.0, pss / 1024.0);
}
