// The json3 caption reader on any file content: every answer is lines that keep the reader's
// promises, or one of its error texts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "captions/captions.h"
#include "fuzz/scratch_file.h"

using namespace parlova;

namespace {
constexpr std::string_view kId = "dQw4w9WgXcQ";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::put_file("dQw4w9WgXcQ.en-orig.json3", {reinterpret_cast<const char*>(data), size});
    auto lines = captions::load_captions(fuzzing::scratch_folder(), kId);
    if (!lines) {
        if (lines.error().empty()) std::abort();
        return 0;
    }
    for (std::size_t i = 0; i < lines->size(); ++i) {
        const auto& line = (*lines)[i];
        if (line.words.empty()) std::abort();
        if (line.start_ms != line.words.front().start_ms || line.end_ms != line.words.back().end_ms) std::abort();
        for (std::size_t k = 0; k + 1 < line.words.size(); ++k)
            if (line.words[k].end_ms != line.words[k + 1].start_ms) std::abort();
        if (i > 0 && (*lines)[i - 1].start_ms > line.start_ms) std::abort();
    }
    return 0;
}
