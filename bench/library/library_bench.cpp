// Times the library command on a library of 500 video folders, each with meta.json, a word-timed
// json3 of realistic size (a real one from the corpus when present) and a small video file.
//   library_bench [folders] [calls]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "download/library.h"
#include "download/meta.h"
#include "support/scratch.h"
#include "host/command.h"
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

    std::vector<double> ms;
    size_t answer_size = 0;
    for (int i = 0; i < calls + 1; ++i) {
        host::Call call;
        call.name = "library";
        bool ok = false;
        call.reply = host::Reply([&](bool good, std::string text) {
            ok = good;
            answer_size = text.size();
        });
        auto start = std::chrono::steady_clock::now();
        commands::library(call);
        auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            std::fprintf(stderr, "library failed\n");
            return 1;
        }
        if (i > 0) ms.push_back(took);  // the first call warms the page cache
    }
    std::sort(ms.begin(), ms.end());
    double mean = 0;
    for (double v : ms) mean += v;
    mean /= static_cast<double>(ms.size());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("library: %d folders (json3 %zu bytes each), %d calls\n", folders, captions.size(), calls);
    std::printf("  per call: median %.2f ms, mean %.2f ms, min %.2f ms, max %.2f ms\n", ms[ms.size() / 2], mean,
                ms.front(), ms.back());
    std::printf("  answer: %zu bytes; peak RSS %ld KiB\n", answer_size, usage.ru_maxrss);
    return 0;
}
