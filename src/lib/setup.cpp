#include "lib/setup.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app_config.h"
#include "dict/dict.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/runtime.h"
#include "lib/leftovers.h"
#include "update/update.h"

namespace parlova {

std::expected<void, std::string> setup_app() {
    // 1. The logger's filter and style come from the environment.
    log::Config settings = log::config_from_env();

    // 2-5. The log file in the application log folder; without one the logger writes to standard
    // error. None of these failures is reported: the program starts and works all the same.
    log::Output output = log::Output::standard_error();
    if (auto dir = host::app_log_dir()) {
        std::error_code ignored;
        std::filesystem::create_directories(*dir, ignored);
        const auto file = *dir / "parlova.log";
        if (auto opened = log::Output::open_file(file, log::needs_emptying(file))) output = std::move(*opened);
    }

    // 6. A logger installed earlier stays; the new one is dropped.
    log::install(std::move(settings), std::move(output));

    // 7. The start-up record.
    log::info(log::core, fmt::format("Parlova {} starting", config::version));

    // 8. The update check: spawned here as a detached task (self-update).
    host::spawn([&pending = host::state<update::Pending>()] { update::check_for_update(pending); });

    // 9. The dictionary initialisation: runs here to its end (dictionary pack).
    dict::init_pack(host::state<dict::Dict>());

    // What killed writers of an earlier run left in the library goes, off this thread.
    start_leftover_sweep();

    // 10. The hook never fails: a failure here would make the host stop the program.
    return {};
}

}  // namespace parlova
