// flags.json's reader on any file content: an ascending list without duplicates, or one of its two
// error forms; and a list it read writes back to a file it reads the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "captions/captions.h"
#include "fuzz/scratch_file.h"

using namespace parlova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::put_file("flags.json", {reinterpret_cast<const char*>(data), size});
    auto flags = captions::read_flags(fuzzing::scratch_folder());
    if (!flags) {
        const std::string& e = flags.error();
        if (!e.starts_with("flags.json is damaged: ") && !e.starts_with("could not read flags: ")) std::abort();
        if (e.size() > 1000) std::abort();
        return 0;
    }
    if (std::adjacent_find(flags->begin(), flags->end(), std::greater_equal<>()) != flags->end()) std::abort();
    if (!captions::write_flags(fuzzing::scratch_folder(), *flags)) std::abort();
    auto again = captions::read_flags(fuzzing::scratch_folder());
    if (!again || *again != *flags) std::abort();
    return 0;
}
