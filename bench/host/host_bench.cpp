// The host under a learner's heaviest moves, each figure beside an anchor measured in the same run:
//   - `watch` on a 2,000-line word-timed track as the page receives it, against the page's own
//     JSON.parse of the same answer's text;
//   - 64 random 1 MiB Range reads of a 200 MB video from the asset server, against a plain
//     thread-per-connection loopback server that answers each range with one pread;
//   - the bridge round trip (a light command) idle, then while seeks and large answers are served.
// The real program runs through WebDriver in a fresh home; the machine is shared, so read the ratios.
//   host_bench [seek-reads]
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
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app_session.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kId = "bEnChHoSt01";
constexpr std::uint64_t kVideoBytes = 200ull << 20;
constexpr std::uint64_t kSlice = 1ull << 20;
constexpr std::size_t kLines = 2000;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// A word-timed track shaped like the site's own: one text event per line with word offsets, each
// followed by a line-break append event.
std::string word_timed_track(std::size_t lines, std::size_t words_per_line) {
    std::mt19937 rng(11);
    const char* vocab[] = {"so", "the", "thing", "is", "we", "actually", "want", "to", "learn", "English",
                           "really", "you", "know", "about", "this", "video", "and", "that's", "why", "I'm"};
    const std::uint64_t step = 4000;
    std::string out = R"({"wireMagic":"pb3","events":[)";
    out += fmt::format(R"({{"tStartMs":0,"dDurationMs":{},"id":1}})", lines * step);
    for (std::size_t l = 0; l < lines; ++l) {
        const std::uint64_t start = l * step;
        out += fmt::format(R"(,{{"tStartMs":{},"dDurationMs":{},"wWinId":1,"segs":[)", start, step * 2);
        for (std::size_t w = 0; w < words_per_line; ++w) {
            const char* word = vocab[rng() % std::size(vocab)];
            if (w == 0)
                out += fmt::format(R"({{"utf8":"{}","acAsrConf":{}}})", word, rng() % 256);
            else
                out += fmt::format(R"(,{{"utf8":" {}","tOffsetMs":{},"acAsrConf":{}}})", word,
                                   w * step / words_per_line, rng() % 256);
        }
        out += "]}";
        out += fmt::format(R"(,{{"tStartMs":{},"dDurationMs":{},"wWinId":1,"aAppend":1,"segs":[{{"utf8":"\n"}}]}})",
                           start + step - 10, step);
    }
    return out + "]}";
}

void write_video(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(5);
    std::vector<std::uint64_t> block(kSlice / 8);
    for (std::uint64_t done = 0; done < kVideoBytes; done += kSlice) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kSlice));
    }
}

// The anchor: a bare loopback server that answers `Range: bytes=a-b` with one pread per request,
// one thread per connection, keep-alive.
class PreadServer {
public:
    explicit PreadServer(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        size_ = fs::file_size(file);
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 16);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accept_ = std::thread([this] {
            for (;;) {
                int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::thread([this, c] { serve(c); }).detach();
            }
        });
    }
    ~PreadServer() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        accept_.join();
        ::close(fd_);
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/video.mp4", port_); }

private:
    void serve(int c) {
        std::string buf;
        std::vector<char> body;
        char chunk[4096];
        for (;;) {
            auto end = buf.find("\r\n\r\n");
            while (end == std::string::npos) {
                auto n = ::read(c, chunk, sizeof chunk);
                if (n <= 0) { ::close(c); return; }
                buf.append(chunk, static_cast<std::size_t>(n));
                end = buf.find("\r\n\r\n");
            }
            std::string head = buf.substr(0, end);
            buf.erase(0, end + 4);
            std::uint64_t a = 0, b = size_ - 1;
            if (auto r = head.find("Range: bytes="); r != std::string::npos)
                std::sscanf(head.c_str() + r + 13, "%lu-%lu", &a, &b);
            b = std::min(b, size_ - 1);
            body.resize(b - a + 1);
            auto got = ::pread(fd_, body.data(), body.size(), static_cast<off_t>(a));
            if (got < 0) got = 0;
            auto header = fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\n"
                                      "Content-Range: bytes {}-{}/{}\r\nContent-Length: {}\r\n\r\n",
                                      a, a + static_cast<std::uint64_t>(got) - 1, size_, got);
            if (::write(c, header.data(), header.size()) < 0) { ::close(c); return; }
            for (ssize_t off = 0; off < got;) {
                auto n = ::write(c, body.data() + off, static_cast<std::size_t>(got - off));
                if (n <= 0) { ::close(c); return; }
                off += n;
            }
        }
    }

    int fd_;
    std::uint64_t size_ = 0;
    int listen_ = -1;
    int port_ = 0;
    std::thread accept_;
};

std::size_t count_bytes(char*, std::size_t size, std::size_t n, void* total) {
    *static_cast<std::size_t*>(total) += size * n;
    return size * n;
}

// Reads each slice with one Range request over one kept-alive connection; the time of each read.
std::vector<double> range_reads(const std::string& url, const std::vector<std::uint64_t>& starts) {
    CURL* curl = curl_easy_init();
    std::size_t total = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    std::vector<double> times;
    for (auto s : starts) {
        auto range = fmt::format("{}-{}", s, s + kSlice - 1);
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        total = 0;
        auto t0 = Clock::now();
        auto rc = curl_easy_perform(curl);
        times.push_back(ms_since(t0));
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK || status != 206 || total != kSlice) {
            std::fprintf(stderr, "range read %s failed: curl %d, status %ld, %zu bytes\n", range.c_str(),
                         static_cast<int>(rc), status, total);
            std::exit(1);
        }
    }
    curl_easy_cleanup(curl);
    return times;
}

// In the page: `watch` as the page receives it, then JSON.parse of the same answer's text.
constexpr const char* kWatchInPage = R"(
    const [id, runs] = args;
    const got = [], parse = [];
    let bytes = 0, keys = '';
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      const answer = await window.__PARLOVA__.invoke('watch', { id });
      got.push(performance.now() - t0);
      const text = JSON.stringify(answer);
      bytes = text.length;
      keys = Object.keys(answer.lines[0]).join(',') + ' / ' + Object.keys(answer.lines[0].words[0]).join(',');
      const t1 = performance.now();
      JSON.parse(text);
      parse.push(performance.now() - t1);
    }
    return { got, parse, bytes, keys, lines: (await window.__PARLOVA__.invoke('watch', { id })).lines.length };)";

// In the page: round trips of a light command; with `busy`, `watch` answers keep arriving meanwhile.
constexpr const char* kRoundTrips = R"(
    const [id, calls, busy] = args;
    let stop = false, answers = 0;
    const heavy = busy ? (async () => {
      while (!stop) { await window.__PARLOVA__.invoke('watch', { id }); answers++; }
    })() : Promise.resolve();
    const trips = [];
    for (let i = 0; i < calls; i++) {
      const t0 = performance.now();
      await window.__PARLOVA__.invoke('downloading');
      trips.push(performance.now() - t0);
    }
    stop = true;
    await heavy;
    return { trips, answers };)";

// Runs an async function body in the page (its arguments as `args`) and polls for its result, so a
// long run never meets the driver's script time-out.
parlova::Json run_in_page(parlova::testing::AppSession& app, const std::string& body, const parlova::Json& args) {
    app.eval_js("const [body, args] = arguments; window.__bench = null;"
                "(new Function('args', 'return (async () => {' + body + '})();'))(args)"
                ".then((r) => { window.__bench = { ok: r }; }, (e) => { window.__bench = { error: String(e) }; });"
                "return true;",
                parlova::Json::array({body, args}));
    for (;;) {
        auto r = app.eval_js("return window.__bench;");
        if (r.is_object()) return r.contains("ok") ? r["ok"] : r;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<double> numbers(const parlova::Json& j) { return j.get<std::vector<double>>(); }

}  // namespace

int main(int argc, char** argv) {
    const int seeks = argc > 1 ? std::atoi(argv[1]) : 64;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    parlova::testing::AppSession app;
    const fs::path folder = app.library_dir() / kId;
    fs::create_directories(folder);
    const fs::path video = folder / (std::string(kId) + ".mp4");
    write_video(video);
    std::ofstream(folder / (std::string(kId) + ".en-orig.json3"), std::ios::binary) << word_timed_track(kLines, 12);
    std::ofstream(folder / "meta.json") << fmt::format(
        R"({{"id":"{}","title":"Host benchmark","channel":"Bench","duration":{},"url":"https://example.invalid/{}"}})",
        kId, kLines * 4, kId);
    app.start();

    // 1. The watch answer as the page receives it.
    auto w = run_in_page(app, kWatchInPage, parlova::Json::array({kId, 6}));
    if (w.contains("error")) {
        std::fprintf(stderr, "watch failed: %s\n", w["error"].get<std::string>().c_str());
        return 1;
    }
    auto got = numbers(w["got"]);
    auto parse = numbers(w["parse"]);
    const double cold = got.front();
    got.erase(got.begin());
    fmt::print("watch, {} lines ({:.0f} KiB of JSON), keys {}\n", w["lines"].get<int>(),
               w["bytes"].get<double>() / 1024.0, w["keys"].get<std::string>());
    fmt::print("  first call (reads the file)      {:8.1f} ms\n", cold);
    fmt::print("  warm, as the page receives it    {:8.1f} ms median\n", pct(got, 0.5));
    fmt::print("  anchor: JSON.parse in the page   {:8.1f} ms median\n", pct(parse, 0.5));
    fmt::print("  ratio warm watch / JSON.parse    {:8.1f}x\n", pct(got, 0.5) / pct(parse, 0.5));

    // 2. Seek reads: the asset server against the bare pread server, on the same slices.
    const std::string asset = app.eval_js("return window.__PARLOVA__.assetUrl(arguments[0]);",
                                          parlova::Json::array({video.string()}))
                                  .get<std::string>();
    std::mt19937_64 rng(3);
    std::vector<std::uint64_t> starts;
    for (int i = 0; i < seeks; ++i) starts.push_back(rng() % (kVideoBytes - kSlice));
    PreadServer anchor(video);
    range_reads(anchor.url(), {0, kSlice});  // both warm: the file is in the page cache
    range_reads(asset, {0, kSlice});
    auto plain = range_reads(anchor.url(), starts);
    auto served = range_reads(asset, starts);
    fmt::print("{} random 1 MiB Range reads of a {} MB file\n", seeks, kVideoBytes >> 20);
    fmt::print("  asset server                     {:8.2f} ms median, {:8.2f} ms p99\n", pct(served, 0.5),
               pct(served, 0.99));
    fmt::print("  anchor: pread loopback server    {:8.2f} ms median, {:8.2f} ms p99\n", pct(plain, 0.5),
               pct(plain, 0.99));
    fmt::print("  ratio asset server / pread       {:8.1f}x\n", pct(served, 0.5) / pct(plain, 0.5));

    // 3. The bridge round trip, idle and then with seeks and large answers served meanwhile.
    auto idle = run_in_page(app, kRoundTrips, parlova::Json::array({kId, 100, false}));
    std::atomic<bool> stop{false};
    std::atomic<int> busy_seeks{0};
    std::thread seeker([&] {
        std::vector<std::uint64_t> one{0};
        std::mt19937_64 r(9);
        while (!stop) {
            one[0] = r() % (kVideoBytes - kSlice);
            range_reads(asset, one);
            ++busy_seeks;
        }
    });
    auto loaded = run_in_page(app, kRoundTrips, parlova::Json::array({kId, 100, true}));
    stop = true;
    seeker.join();
    if (idle.contains("error") || loaded.contains("error")) {
        std::fprintf(stderr, "round trips failed\n");
        return 1;
    }
    auto i_trips = numbers(idle["trips"]);
    auto l_trips = numbers(loaded["trips"]);
    fmt::print("bridge round trip (downloading)\n");
    fmt::print("  idle                             {:8.2f} ms p50, {:8.2f} ms p99\n", pct(i_trips, 0.5),
               pct(i_trips, 0.99));
    fmt::print("  with seeks and watch answers     {:8.2f} ms p50, {:8.2f} ms p99 ({} watch answers, {} seek reads meanwhile)\n",
               pct(l_trips, 0.5), pct(l_trips, 0.99), loaded["answers"].get<int>(), busy_seeks.load());
    app.stop();
    curl_global_cleanup();
}
