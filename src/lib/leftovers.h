#pragma once
// What earlier runs left behind when they were killed mid-write, swept once at start-up: partial
// audio clips and the temporary files of flags.json, in every video folder of the library.
#include <cstddef>
#include <filesystem>

namespace parlova {

// Sweeps each folder of `library`: the partial clips last written before `before` (work started
// since then is left alone) and the flags temporaries no writer holds. Only names the program
// itself gives such files are touched. Logs "library: removed {n} leftover files" when there were
// any, and answers n.
std::size_t sweep_leftovers(const std::filesystem::path& library, std::filesystem::file_time_type before);

// Starts the sweep of the library folder on the blocking pool, with `before` the moment of the call.
void start_leftover_sweep();

}  // namespace parlova
