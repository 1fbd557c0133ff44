// Times 64 random 1 MiB Range reads of a 200 MB file from the asset server, beside the same reads
// from a plain threaded loopback server that answers each with one pread, in the same run and over
// one kept-alive connection each; then the peak memory that one request of 1,000 ranges over a
// 1 MB file adds to the process.
//   asset_bench [megabytes] [reads]
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/linux/window/asset_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The anchor: accepts one connection at a time, reads a request's head, answers its Range with
// one pread of the slice and one send.
class PreadServer {
public:
    explicit PreadServer(const fs::path& file) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        size_ = static_cast<std::uint64_t>(fs::file_size(file));
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~PreadServer() {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    void run() {
        std::vector<char> buf;
        while (!stop_) {
            int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string head;
            char in[4096];
            for (;;) {
                auto end = head.find("\r\n\r\n");
                if (end == std::string::npos) {
                    ssize_t n = ::recv(c, in, sizeof in, 0);
                    if (n <= 0) break;
                    head.append(in, static_cast<std::size_t>(n));
                    continue;
                }
                std::string request = head.substr(0, end);
                head.erase(0, end + 4);
                std::uint64_t first = 0, last = size_ - 1;
                if (auto r = request.find("Range: bytes="); r != std::string::npos)
                    std::sscanf(request.c_str() + r + 13, "%lu-%lu", &first, &last);
                last = std::min(last, size_ - 1);
                std::size_t len = last - first + 1;
                buf.resize(len);
                ssize_t got = ::pread(fd_, buf.data(), len, static_cast<off_t>(first));
                std::string answer = fmt::format(
                    "HTTP/1.1 206 Partial Content\r\nContent-Length: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                    got, first, last, size_);
                ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
                for (std::size_t off = 0; off < static_cast<std::size_t>(got);) {
                    ssize_t n = ::send(c, buf.data() + off, static_cast<std::size_t>(got) - off, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    off += static_cast<std::size_t>(n);
                }
            }
            ::close(c);
        }
    }

    int fd_ = -1, listen_ = -1, port_ = 0;
    std::uint64_t size_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::size_t count_bytes(char*, std::size_t size, std::size_t n, void* total) {
    *static_cast<std::size_t*>(total) += size * n;
    return size * n;
}

// The milliseconds of each read, over one connection.
std::vector<double> time_reads(const std::string& url, const std::vector<std::uint64_t>& starts, std::size_t len) {
    CURL* curl = curl_easy_init();
    std::size_t total = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
    std::vector<double> ms;
    for (auto start : starts) {
        std::string range = fmt::format("{}-{}", start, start + len - 1);
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        total = 0;
        auto t0 = Clock::now();
        CURLcode rc = curl_easy_perform(curl);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (rc != CURLE_OK || total != len) {
            std::fprintf(stderr, "read at %lu failed: %s, %zu bytes\n", start, curl_easy_strerror(rc), total);
            std::exit(1);
        }
    }
    curl_easy_cleanup(curl);
    return ms;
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
    PreadServer anchor(video);
    const std::string asset_url = server->address_of(video);
    const std::string anchor_url = fmt::format("http://127.0.0.1:{}/video.mp4", anchor.port());

    // Interleaved rounds, so that a noisy neighbour weighs on both sides alike.
    std::vector<double> asset_ms, anchor_ms;
    for (int round = 0; round < 3; ++round) {
        auto a = time_reads(anchor_url, starts, len);
        auto s = time_reads(asset_url, starts, len);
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
