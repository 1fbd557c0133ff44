// Times the library command on a library of 500 video folders, each with meta.json, a word-timed
// json3 of realistic size (a real one from the corpus when present) and a small video file, warm
// (the caption kinds already learnt) beside a listing that only reads each meta.json and the file
// sizes, and beside a listing that reads every json3 file again.
//   library_bench [folders] [calls]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "host/files.h"
#include "download/library.h"
#include "download/listing.h"
#include "download/meta.h"
#include "support/scratch.h"
#include "host/command.h"
#include "host/runtime.h"
#include "lib/commands.h"

using namespace parlova;
namespace fs = std::filesystem;

namespace {

std::string captions_text() {
    std::ifstream in(std::string(PARLOVA_CORPUS_DIR) + "/json3/ytenglishhub_asr_en_raw.json3", std::ios::binary);
    if (in) return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // About 320 KB of word-timed events, like a 20-minute talk.
    std::string text = R"({"wireMagic":"pb3","events":[)";
    for (int i = 0; i < 1600; ++i) {
        if (i) text += ",";
        text += R"({"tStartMs":)" + std::to_string(i * 750) +
                R"(,"dDurationMs":3000,"wWinId":1,"segs":[{"utf8":"word","acAsrConf":0},{"utf8":" next",)"
                R"("tOffsetMs":240,"acAsrConf":0},{"utf8":" words","tOffsetMs":480,"acAsrConf":0},)"
                R"({"utf8":" here","tOffsetMs":600,"acAsrConf":0}]})";
    }
    return text + "]}";
}

std::string id_of(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "bench%06d", n);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    int folders = argc > 1 ? std::atoi(argv[1]) : 500;
    int calls = argc > 2 ? std::atoi(argv[2]) : 20;
    parlova::testing::ScratchHome home;
    // The program registers the remembered caption kinds at start; the command reads them from there.
    host::manage(std::make_shared<download::CaptionKinds>());
    const std::string captions = captions_text();
    const std::string video(64 * 1024, 'v');
    for (int i = 0; i < folders; ++i) {
        std::string id = id_of(i);
        fs::path dir = home.library() / id;
        fs::create_directories(dir);
        std::ofstream(dir / "meta.json", std::ios::binary)
            << download::meta_text({id, "A lesson about English number " + std::to_string(i), "Teacher",
                                    600.5 + i, download::watch_link(id)});
        std::ofstream(dir / (id + ".en-orig.json3"), std::ios::binary) << captions;
        std::ofstream(dir / (id + ".mp4"), std::ios::binary) << video;
        std::ofstream(dir / "flags.json", std::ios::binary) << "[1,5,9]";
    }

    // The anchor: what any listing has to do, the folder listings and each meta.json read and parsed.
    auto bare_listing = [&] {
        std::size_t seen = 0;
        auto entries = host::list_dir(home.library());
        if (!entries) std::abort();
        for (const auto& entry : *entries) {
            const fs::path folder = home.library() / entry.name;
            auto text = host::read_file(folder / "meta.json", download::kMaxMetaFileBytes);
            if (!text || !download::parse_meta(*text)) continue;
            auto inside = host::list_dir(folder);
            if (!inside) continue;
            std::uint64_t bytes = 0;
            for (const auto& e : *inside) bytes += e.size;
            seen += bytes > 0;
        }
        return seen;
    };
    auto time_ms = [](auto&& fn) {
        auto start = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };

    std::vector<double> ms, anchors, fresh;
    size_t answer_size = 0;
    for (int i = 0; i < calls + 1; ++i) {
        host::Call call;
        call.name = "library";
        commands::Result answer;
        const double took = time_ms([&] { answer = commands::library(call); });
        if (!answer) {
            std::fprintf(stderr, "library failed: %s\n", answer.error().c_str());
            return 1;
        }
        answer_size = std::visit(
            [](const auto& value) {
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, commands::JsonText>) return value.text.size();
                else return value.dump().size();
            },
            *answer);
        const double anchor = time_ms([&] {
            if (bare_listing() != static_cast<std::size_t>(folders)) std::abort();
        });
        const double unremembered = time_ms([&] {
            if (!download::list_library()) std::abort();
        });
        if (i > 0) {  // the first call warms the page cache and learns the caption kinds
            ms.push_back(took);
            anchors.push_back(anchor);
            fresh.push_back(unremembered);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::sort(ms.begin(), ms.end());
    double mean = 0;
    for (double v : ms) mean += v;
    mean /= static_cast<double>(ms.size());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("library: %d folders (json3 %zu bytes each), %d calls\n", folders, captions.size(), calls);
    std::printf("  per call: median %.2f ms, mean %.2f ms, min %.2f ms, max %.2f ms\n", ms[ms.size() / 2], mean,
                ms.front(), ms.back());
    std::printf("  warm library %.2f ms | listing of meta.json and sizes %.2f ms | ratio %.2f\n", median(ms),
                median(anchors), median(ms) / median(anchors));
    std::printf("  listing that reads every json3 again %.2f ms | ratio to the meta.json listing %.2f\n", median(fresh),
                median(fresh) / median(anchors));
    std::printf("  answer: %zu bytes; peak RSS %ld KiB\n", answer_size, usage.ru_maxrss);
    return 0;
}
