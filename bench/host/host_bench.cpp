// The host under a learner's heaviest moves, each figure beside an anchor measured in the same run:
//   - `watch` on a 2,000-line word-timed track as the page receives it, against the page's own
//     JSON.parse of the same answer's text;
//   - 64 random 1 MiB Range reads of a 200 MB video from the asset server, against a plain
//     thread-per-connection loopback server that answers each range with one pread;
//   - the bridge round trip (a light command) idle, then while seeks and large answers are served.
// The real program runs through WebDriver in a fresh home; the machine is shared, so read the ratios.
//   host_bench [seek-reads]
#include <curl/curl.h>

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
#include "support/json3_track.h"
#include "support/range_reads.h"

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

void write_video(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(5);
    std::vector<std::uint64_t> block(kSlice / 8);
    for (std::uint64_t done = 0; done < kVideoBytes; done += kSlice) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kSlice));
    }
}

// In the page: `watch` as the page receives it, then JSON.parse of the same answer's text. The
// page's clock counts whole milliseconds, so each sample times `batch` of each in a row.
constexpr const char* kWatchInPage = R"(
    const [id, runs, batch] = args;
    const got = [], parse = [];
    let bytes = 0, keys = '', answer = null;
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      for (let k = 0; k < batch; k++) answer = await window.__PARLOVA__.invoke('watch', { id });
      got.push((performance.now() - t0) / batch);
      const text = JSON.stringify(answer);
      bytes = text.length;
      keys = Object.keys(answer.lines[0]).join(',') + ' / ' + Object.keys(answer.lines[0].words[0]).join(',');
      const t1 = performance.now();
      for (let k = 0; k < batch; k++) JSON.parse(text);
      parse.push((performance.now() - t1) / batch);
    }
    return { got, parse, bytes, keys, lines: answer.lines.length };)";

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
    std::ofstream(folder / (std::string(kId) + ".en-orig.json3"), std::ios::binary) << parlova::bench::word_timed_track(kLines, 12, 4000, 11);
    std::ofstream(folder / "meta.json") << fmt::format(
        R"({{"id":"{}","title":"Host benchmark","channel":"Bench","duration":{},"url":"https://example.invalid/{}"}})",
        kId, kLines * 4, kId);
    app.start();

    // 1. The watch answer as the page receives it: the first call reads the file, the rest are warm.
    auto first = run_in_page(app, kWatchInPage, parlova::Json::array({kId, 1, 1}));
    auto w = first.contains("error") ? first : run_in_page(app, kWatchInPage, parlova::Json::array({kId, 15, 4}));
    if (w.contains("error")) {
        std::fprintf(stderr, "watch failed: %s\n", w["error"].get<std::string>().c_str());
        return 1;
    }
    const double cold = numbers(first["got"]).front();
    auto got = numbers(w["got"]);
    auto parse = numbers(w["parse"]);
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
    parlova::bench::PreadServer anchor(video);
    parlova::bench::range_reads(anchor.url(), {0, kSlice}, kSlice);  // both warm: the file is in the page cache
    parlova::bench::range_reads(asset, {0, kSlice}, kSlice);
    auto plain = parlova::bench::range_reads(anchor.url(), starts, kSlice);
    auto served = parlova::bench::range_reads(asset, starts, kSlice);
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
            parlova::bench::range_reads(asset, one, kSlice);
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
