// Times load_captions against the bare simdjson parse of the same file (and a parse with our
// document JSON library, in a pass of its own), the watch answer's text against load_captions, and
// the flag line choice answered from the cache. Prints one line per measurement, each beside its
// anchor; asserts nothing.
//   captions_bench [iterations]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <optional>
#include <simdjson.h>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

#include "captions/captions.h"
#include "support/json3_track.h"

using namespace parlova;
namespace fs = std::filesystem;

namespace {

// Video id under which Folder writes the track as <id>.en-orig.json3; every captions call in this
// file asks for that id.
constexpr const char* kId = "benchbenchX";

// Sizes the string from file_size before reading, so one read call fills it with no regrowth.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string out(fs::file_size(p), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

// Median wall time of fn over the runs, in milliseconds.
double median_ms(int runs, const std::function<void()>& fn) {
    // Each run is timed on its own. After sorting, the element at size/2 is returned, which is the
    // upper middle for an even count (200 runs gives index 100). runs must be at least 1, or the
    // index reads an empty vector.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// glibc's count of bytes in allocated chunks. The difference between two calls is the heap held by
// what was allocated in between.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Scratch folder named by the process id, holding the track under the file name built from kId.
// The destructor removes it with its contents, including on the early return in measure_file.
struct Folder {
    fs::path path;
    explicit Folder(const std::string& json3) {
        path = fs::temp_directory_path() / fmt::format("parlova-captions-bench-{}", ::getpid());
        fs::create_directories(path);
        std::ofstream(path / (std::string(kId) + ".en-orig.json3"), std::ios::binary) << json3;
    }
    ~Folder() { fs::remove_all(path); }
};

// A first load reports the line and word counts and the heap they hold. Then every operation is
// timed once per run, and each median is printed beside its anchor.
void measure_file(const std::string& name, const std::string& json3, int runs) {
    Folder dir(json3);
    std::size_t lines = 0, words = 0;
    const std::size_t before = heap_in_use();
    {
        auto loaded = captions::load_captions(dir.path, kId);
        if (!loaded) {
            fmt::print("{}: {}\n", name, loaded.error());
            return;
        }
        lines = loaded->size();
        for (const auto& l : *loaded) words += l.words.size();
        // Measured while loaded is still in scope, so the difference is the heap its lines hold.
        // The block ends right after, so those lines are freed before the timed runs.
        const std::size_t held = heap_in_use() - before;
        fmt::print("{}: {:.0f} KiB, {} lines, {} words, lines held in {:.0f} KiB\n", name, json3.size() / 1024.0,
                   lines, words, held / 1024.0);
    }
    // Everything is timed in turn inside each run, so a busy moment of the machine hits all alike.
    const fs::path file = dir.path / (std::string(kId) + ".en-orig.json3");
    const std::string text = read_all(file);
    // The padded copy is made once, outside the loop, so the bare parse times parsing only and not
    // the copy simdjson needs.
    const simdjson::padded_string padded(text);
    // One parser is reused for every run, so after the first parse its buffers are already
    // allocated.
    simdjson::dom::parser parser;
    // A second load whose lines are moved behind a shared pointer to const, the same form
    // measure_flag takes from the cache.
    auto cached = captions::load_captions(dir.path, kId);
    const captions::WatchData data{"/videos/x.mp4",
                                   std::make_shared<const std::vector<captions::CaptionLine>>(std::move(*cached)),
                                   {1, 2, 3}};
    std::vector<double> loads, frees, reads, parses, bare, answers, documents;
    // The lines of the timed load live on past it, as in the cache, and are freed on their own.
    std::optional<std::expected<std::vector<captions::CaptionLine>, std::string>> loaded;
    auto time_ms = [](const std::function<void()>& fn) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    for (int i = 0; i < runs; ++i) {
        loads.push_back(time_ms([&] {
            // Each result stays in loaded until the next step resets it, so the load and the
            // freeing of its lines are timed separately.
            loaded.emplace(captions::load_captions(dir.path, kId));
            // A failed load aborts rather than adding a fast, meaningless time.
            if (!*loaded) std::abort();
        }));
        frees.push_back(time_ms([&] { loaded.reset(); }));
        reads.push_back(time_ms([&] {
            if (read_all(file).empty()) std::abort();
        }));
        bare.push_back(time_ms([&] {
            simdjson::dom::element root;
            // get returns a nonzero error code when the parse fails.
            if (parser.parse(padded).get(root) || !root.is_object()) std::abort();
        }));
        answers.push_back(time_ms([&] {
            if (captions::to_json_text(data).empty()) std::abort();
        }));
    }
    // The document anchors in a pass of their own: freeing a document of tens of thousands of nodes
    // leaves the allocator's free lists long, and the next large allocation, whatever makes it, pays
    // to merge them; inside the pass above that cost landed on the load after it.
    for (int i = 0; i < runs; ++i) {
        parses.push_back(time_ms([&] {
            if (!Json::parse(text).is_object()) std::abort();
        }));
        documents.push_back(time_ms([&] {
            if (captions::to_json(data).dump().empty()) std::abort();
        }));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double load = median(loads), read = median(reads), parse = median(parses), simd = median(bare);
    const double answer = median(answers), document = median(documents);
    const double freed = median(frees);
    // Each ratio divides one median by another; nothing is checked against the printed targets.
    fmt::print("  load_captions {:.3f} ms | bare simdjson parse {:.3f} ms | ratio load/simdjson {:.2f} (target <= 2)\n",
               load, simd, load / simd);
    fmt::print("  freeing those lines {:.3f} ms | ratio (load + free)/simdjson {:.2f}\n", freed, (load + freed) / simd);
    fmt::print("  watch answer text {:.3f} ms | load_captions {:.3f} ms | ratio answer/load {:.2f} (target <= 0.5)\n",
               answer, load, answer / load);
    fmt::print("  anchors: read {:.3f} ms, document JSON parse {:.3f} ms (load/(read+document parse) {:.2f}); "
               "answer as a document dump {:.3f} ms (text/document {:.2f})\n",
               read, parse, load / (read + parse), document, answer / document);
}

// One parse fills the cache. Then 200,000 presses each look up the cache and choose the line at a
// random millisecond below duration_ms. Last come median times of add_flag, the watch answer text
// and write_flags.
void measure_flag(const std::string& json3, std::uint64_t duration_ms) {
    Folder dir(json3);
    captions::Parsed cache;
    auto first = captions::parsed_captions(cache, dir.path, kId);
    if (!first) std::abort();
    std::mt19937_64 rng(11);
    constexpr int kPresses = 200000;
    std::uint64_t sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kPresses; ++i) {
        auto lines = captions::parsed_captions(cache, dir.path, kId);
        // Adding up the chosen lines keeps the loop's work observable; the sum is printed modulo
        // 10. value_or(0) counts a time with no line as 0.
        sink += captions::line_at(**lines, rng() % duration_ms).value_or(0);
    }
    // Average per press: total microseconds divided by kPresses.
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / kPresses;
    const double add = median_ms(200, [&] {
        // The index is drawn below the line count, so each flag names a line that exists.
        if (!captions::add_flag(dir.path, rng() % (*first)->size())) std::abort();
    });
    const double answer = median_ms(21, [&] {
        // Reuses the lines from the first cache call, with an empty flag set.
        captions::WatchData data{"/videos/x.mp4", *first, {}};
        if (captions::to_json_text(data).empty()) std::abort();
    });
    const double write = median_ms(200, [&] {
        captions::Flags flags{1, 2, 3};
        if (!captions::write_flags(dir.path, flags)) std::abort();
    });
    fmt::print("watch answer text from the cache: {:.2f} ms; write_flags alone {:.3f} ms\n", answer,
               write);
    fmt::print("flag from the cache ({} lines): look-up + line choice {:.3f} us per press; add_flag (read, rewrite, "
               "rename) {:.3f} ms [{}]\n",
               (*first)->size(), us, add, sink % 10);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 21;
    const fs::path corpus = fs::path(PARLOVA_CORPUS_DIR) / "json3";
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(corpus, ec)) {
        if (e.path().extension() == ".json3") files.push_back(e.path());
    }
    // Largest files are measured first. file_size is called again on every comparison.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return fs::file_size(a) > fs::file_size(b);
    });
    if (files.empty()) fmt::print("no corpus at {}\n", corpus.string());
    for (const auto& f : files) measure_file(f.filename().string(), read_all(f), runs);
    const std::string two_thousand = bench::word_timed_track(2000, 11, 7200000 / 2000, 7);
    measure_file("synthetic 2,000-line ASR", two_thousand, runs);
    const std::string two_hours = bench::word_timed_track(1800, 11, 7200000 / 1800, 7);
    measure_file("synthetic 2-hour ASR", two_hours, runs);
    measure_flag(two_hours, 7200000);
    rusage usage{};
    // On Linux ru_maxrss is in KiB, hence the division by 1024 for MiB.
    getrusage(RUSAGE_SELF, &usage);
    fmt::print("peak resident set {:.1f} MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
