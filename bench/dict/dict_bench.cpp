// dict_bench [pack]: `lookup_word` per word of real transcripts against one raw indexed SQLite point
// query per word (the floor), and `ielts_of` for a whole transcript of about 10,000 words, on the
// pack built from ECDICT. Prints times and the process's memory.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dict/dict.h"
#include "dict/pack.h"
#include "host/json.h"

namespace fs = std::filesystem;
using namespace parlova;
using Clock = std::chrono::steady_clock;

namespace {

// The words of a json3 caption file's segments, split at white space, as the transcript shows them.
std::vector<std::string> transcript_words(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    std::vector<std::string> words;
    Json doc = Json::parse(s.str());
    for (const auto& e : doc.value("events", Json::array())) {
        if (!e.contains("segs")) continue;
        for (const auto& seg : e["segs"]) {
            std::istringstream text(seg.value("utf8", ""));
            std::string w;
            while (text >> w) words.push_back(w);
        }
    }
    return words;
}

long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
    return -1;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
    const fs::path pack_path = argc > 1 ? fs::path(argv[1]) : fs::path(PARLOVA_BINARY_DIR) / "ecdict" / "en-zh.sqlite";
    const fs::path json3 = fs::path(PARLOVA_CORPUS_DIR) / "json3";
    std::vector<std::string> words = transcript_words(json3 / "y2bcaptions_asr_en_raw.json3");
    for (auto& w : transcript_words(json3 / "ytenglishhub_asr_en_raw.json3")) words.push_back(std::move(w));
    if (words.empty()) {
        std::fprintf(stderr, "dict_bench: no transcript words under %s\n", json3.c_str());
        return 1;
    }
    std::printf("transcript: %zu words\n", words.size());
    std::printf("memory before open: VmRSS %ld KiB\n", status_kib("VmRSS:"));

    auto t = Clock::now();
    auto pack = dict::open_pack(pack_path);
    if (!pack) {
        std::fprintf(stderr, "dict_bench: %s (build it with tools/build_pack/build-ecdict-pack.sh)\n", pack.error().c_str());
        return 1;
    }
    std::printf("open_pack: %.2f ms\n", ms_since(t));
    dict::Dict dict;
    dict.pack = *pack;

    // lookup_word per word, three rounds (the first one reads the pages from disk or cache).
    size_t found = 0;
    for (int round = 1; round <= 3; ++round) {
        std::vector<double> each;
        each.reserve(words.size());
        found = 0;
        auto start = Clock::now();
        for (const auto& w : words) {
            auto t0 = Clock::now();
            if (dict::lookup_word(dict, w)) ++found;
            each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const double total = ms_since(start);
        std::sort(each.begin(), each.end());
        std::printf("lookup_word round %d: %.1f ms total, %.2f us/word mean, p50 %.2f us, p99 %.2f us, max %.1f us, "
                    "%zu of %zu found\n",
                    round, total, total * 1000 / words.size(), each[each.size() / 2], each[each.size() * 99 / 100],
                    each.back(), found, words.size());
    }

    // The floor: one indexed point query per word on the lower-cased normalised word.
    {
        std::vector<std::string> keys;
        for (const auto& w : words) keys.push_back(dict::lower_case(dict::normalize_word(w)));
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2((*pack)->handle(),
                           "SELECT word, phonetic, translation, definition, tag, exchange FROM words WHERE word = ?1",
                           -1, &stmt, nullptr);
        for (int round = 1; round <= 3; ++round) {
            size_t hits = 0, bytes = 0;
            auto start = Clock::now();
            for (const auto& k : keys) {
                sqlite3_bind_text(stmt, 1, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
                if (sqlite3_step(stmt) == SQLITE_ROW) {
                    ++hits;
                    for (int c = 0; c < 6; ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, c));
                }
                sqlite3_reset(stmt);
            }
            const double total = ms_since(start);
            std::printf("raw point query round %d: %.1f ms total, %.2f us/word, %zu hits (%zu bytes read)\n", round,
                        total, total * 1000 / keys.size(), hits, bytes);
        }
        sqlite3_finalize(stmt);
    }

    // ielts_of for the whole transcript, as the watch page sends it.
    for (int round = 1; round <= 5; ++round) {
        auto start = Clock::now();
        auto ielts = dict::ielts_of_blocking(dict, words);
        std::printf("ielts_of round %d: %.1f ms for %zu words, %zu IELTS words\n", round, ms_since(start), words.size(),
                    ielts.size());
    }
    std::printf("memory after: VmRSS %ld KiB, peak VmHWM %ld KiB\n", status_kib("VmRSS:"), status_kib("VmHWM:"));
    return 0;
}
