// Times 64 random 1 MiB Range reads of a 200 MB file from the asset server, beside the same reads
// from a plain threaded loopback server that answers each with one pread, in the same run and over
// one kept-alive connection each; then the peak memory that one request of 1,000 ranges over a
// 1 MB file adds to the process.
//   asset_bench [megabytes] [reads]
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/asset_server.h"
#include "support/range_reads.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t count_bytes(char*, std::size_t size, std::size_t n, void* total) {
    *static_cast<std::size_t*>(total) += size * n;
    return size * n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

// The process's peak resident memory in KiB since the last reset.
long peak_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}
long current_kib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const int reads = argc > 2 ? std::atoi(argv[2]) : 64;
    const std::size_t len = 1 << 20;

    fs::path dir = fs::temp_directory_path() / fmt::format("parlova-asset-bench-{}", ::getpid());
    fs::create_directories(dir);
    fs::path video = dir / "video.mp4";
    {
        std::ofstream out(video, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::mt19937_64 fill(7);
        for (auto& c : block) c = static_cast<char>(fill());
        for (std::uint64_t i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const std::uint64_t size = megabytes << 20;
    // Cold pages would measure the disk: both servers read the file once before the timed reads.
    {
        std::ifstream warm(video, std::ios::binary);
        std::vector<char> block(1 << 20);
        while (warm.read(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    std::mt19937_64 pick(42);
    std::vector<std::uint64_t> starts;
    for (int i = 0; i < reads; ++i) starts.push_back(pick() % (size - len));

    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto started = parlova::host::AssetServer::start([dir] { return dir; });
    if (!started) {
        std::fprintf(stderr, "cannot start the asset server: %s\n", started.error().c_str());
        return 1;
    }
    auto& server = *started;
    parlova::bench::PreadServer anchor(video);
    const std::string asset_url = server->address_of(video);
    const std::string anchor_url = anchor.url();

    // Interleaved rounds, so that a noisy neighbour weighs on both sides alike.
    std::vector<double> asset_ms, anchor_ms;
    for (int round = 0; round < 3; ++round) {
        auto a = parlova::bench::range_reads(anchor_url, starts, len);
        auto s = parlova::bench::range_reads(asset_url, starts, len);
        anchor_ms.insert(anchor_ms.end(), a.begin(), a.end());
        asset_ms.insert(asset_ms.end(), s.begin(), s.end());
    }
    std::printf("%d random 1 MiB Range reads of a %lu MB file, 3 rounds\n", reads, megabytes);
    std::printf("  asset server:      median %.2f ms, total %.0f ms a round\n", median(asset_ms), sum(asset_ms) / 3);
    std::printf("  plain pread server: median %.2f ms, total %.0f ms a round\n", median(anchor_ms), sum(anchor_ms) / 3);
    std::printf("  ratio (median): %.2fx\n", median(asset_ms) / median(anchor_ms));

    // One request of 1,000 ranges over a 1 MB file.
    fs::path small = dir / "small.mp4";
    {
        std::ofstream out(small, std::ios::binary);
        std::string block(1 << 20, 'x');
        out << block;
    }
    std::string ranges = "0-";
    for (int i = 1; i < 1000; ++i) ranges += ",0-";
    CURL* curl = curl_easy_init();
    std::size_t total = 0;
    const std::string small_url = server->address_of(small);
    curl_easy_setopt(curl, CURLOPT_URL, small_url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_RANGE, ranges.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
    long before = current_kib();
    reset_peak();
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    long peak = peak_kib();
    std::printf("1,000 ranges over a 1 MB file: status %ld, %zu bytes answered, peak memory +%ld KiB over %ld KiB\n",
                status, total, peak - before, before);

    server.reset();
    fs::remove_all(dir);
    return 0;
}
