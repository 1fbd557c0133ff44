/*
 * Cleans the library's video folders of files left by interrupted writes. start_leftover_sweep
 * fixes the cutoff time and runs sweep_leftovers on the blocking pool.
 */
#include "lib/leftovers.h"

#include <fmt/format.h>

#include <system_error>

#include "captions/captions.h"
#include "cards/clip.h"
#include "download/library.h"
#include "host/log.h"
#include "host/runtime.h"

namespace fs = std::filesystem;

namespace parlova {

std::size_t sweep_leftovers(const fs::path& library, fs::file_time_type before) {
    std::size_t removed = 0;
    std::error_code ec;
    // An error opening the library or stepping to the next entry ends the walk, but the removals
    // counted so far are still logged and returned.
    for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code step;
        // Entries whose type cannot be read, plain files and symlinked folders are all skipped.
        if (!it->is_directory(step) || it->is_symlink(step)) continue;
        removed += cards::remove_partial_clips(it->path(), before);
        removed += captions::remove_flag_leftovers(it->path());
    }
    if (removed > 0) log::info(log::core, fmt::format("library: removed {} leftover files", removed));
    return removed;
}

void start_leftover_sweep() {
    auto library = download::library_dir();
    if (!library) return;
    // `before` is taken now, not when the task runs, so clips begun in between are spared.
    host::spawn_blocking([library = std::move(*library), before = fs::file_time_type::clock::now()] {
        sweep_leftovers(library, before);
    });
}

}  // namespace parlova
