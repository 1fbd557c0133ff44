/*
 * Builds one compact JSON record per learner action and appends it as a line to history.jsonl in
 * the application data folder. history_line is the part without side effects, taking the time as
 * an argument, while append_history adds the clock, the folder and the file.
 */
#include "history/history.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "host/files.h"
#include "host/log.h"
#include "host/paths.h"

namespace fs = std::filesystem;

namespace parlova::history {

std::uint64_t unix_millis_now() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock before 1970 gives a negative count, which is clamped to 0.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string history_line(std::uint64_t ts_ms, std::string_view kind, const Json& fields) {
    // A name-keyed map orders its keys by their bytes, which is the written order.
    nlohmann::json record = nlohmann::json::object();
    // ts and kind are set before the fields, so a field named "ts" or "kind" overwrites them.
    record["ts"] = ts_ms;
    record["kind"] = std::string(kind);
    // When fields is not an object, for example null or an array, the record keeps only ts and
    // kind.
    if (fields.is_object()) {
        for (const auto& [key, value] : fields.items()) record[key] = nlohmann::json(value);
    }
    // Invalid UTF-8 in a text is replaced rather than losing the record.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_history(std::string_view kind, const Json& fields) {
    std::string line = history_line(unix_millis_now(), kind, fields);
    line += '\n';
    auto dir = host::app_data_dir();
    if (!dir) {
        log::warn(log::history, fmt::format("history: {}", dir.error()));
        return;
    }
    std::error_code ec;
    // An existing folder is not an error here; every failure below logs its warning and returns
    // without throwing.
    fs::create_directories(*dir, ec);
    if (ec) {
        log::warn(log::history, fmt::format("history: {}", ec.message()));
        return;
    }
    if (auto written = host::append_lines(*dir / "history.jsonl", line); !written)
        log::warn(log::history, fmt::format("history: {}", written.error()));
}

}  // namespace parlova::history
