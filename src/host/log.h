#pragma once
// The logging facility: one process-wide logger, filtered per target, writing whole lines.
//
// A record is one line: "[2026-12-14T02:17:19Z INFO  glimt_lib] message", the time in UTC with
// whole seconds, the level padded to 5, the target, then the message with every line break followed
// by 4 spaces. The filter comes from PARLOVA_LOG (default "info"), the colour style from
// PARLOVA_LOG_STYLE ("always", "never", anything else automatic).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlova::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Whether a record of this level and target passes the installed filter.
bool enabled(Level level, std::string_view target);

// Writes one record as one line (safe from any thread). Before a logger is installed records go to
// standard error with the default filter.
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view msg) { write(Level::Error, target, msg); }
inline void warn(std::string_view target, std::string_view msg) { write(Level::Warn, target, msg); }
inline void info(std::string_view target, std::string_view msg) { write(Level::Info, target, msg); }
inline void debug(std::string_view target, std::string_view msg) { write(Level::Debug, target, msg); }
inline void trace(std::string_view target, std::string_view msg) { write(Level::Trace, target, msg); }

// The program's own targets.
inline constexpr std::string_view core = "glimt_lib";
inline constexpr std::string_view dict = "glimt_lib::dict";
inline constexpr std::string_view update = "glimt_lib::update";
inline constexpr std::string_view download = "glimt_lib::download";
inline constexpr std::string_view history = "glimt_lib::history";

// ---- Configuration --------------------------------------------------------------------------

// Which records pass: a default level and levels per target. The filter text is a comma-separated
// list of directives: "level" sets the default, "target=level" sets a target's level and a bare
// "target" lets every level of that target through. Levels are off, error, warn, info, debug and
// trace, in any letter case. A target directive covers the target and the targets below it
// ("glimt_lib" covers "glimt_lib::dict"); the longest matching directive wins.
struct Filter {
    Level default_level = Level::Info;
    std::vector<std::pair<std::string, Level>> targets;

    Level level_for(std::string_view target) const;
    // The most verbose level that any target may pass, for a cheap first test.
    Level max_level() const;
};

// Parses the filter text; the error names the first directive that does not parse.
std::expected<Filter, std::string> parse_filter(std::string_view text);

enum class Style { Auto, Always, Never };

// "always" and "never" as written; anything else (also nothing) is automatic.
Style parse_style(std::string_view text);

// The filter from PARLOVA_LOG and the style from PARLOVA_LOG_STYLE. A filter that does not parse is
// reported on standard error and the default "info" applies instead.
struct Config {
    Filter filter;
    Style style = Style::Auto;
};
Config config_from_env();

// One record as written, line break included. colour wraps the level in terminal colour codes.
std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, bool colour);

// ---- Output and installation ----------------------------------------------------------------

// Where the lines go: an open file or standard error. Each line is handed to the system in one write
// under a lock, so records from many threads never mix within a line.
class Output {
public:
    static Output standard_error();

    // Opens the file for writing, creating it when missing, emptied or appended to. Other processes
    // may read, write and delete it while it is open. The error is the system's description.
    static std::expected<Output, std::string> open_file(const std::filesystem::path& file, bool empty);

    bool is_terminal() const;
    void write_line(std::string_view line) const;

private:
    struct Handle;
    explicit Output(std::shared_ptr<Handle> handle);
    std::shared_ptr<Handle> handle_;
};

// Start-up's size rule: a log file longer than this many bytes is emptied; one of this length or
// shorter is appended to.
inline constexpr std::uintmax_t kSizeLimit = 0x200000;

// True when the file exists, its length can be read and it is longer than kSizeLimit.
bool needs_emptying(const std::filesystem::path& file);

// Installs the process-wide logger. Returns false (and drops the new logger) when one is installed
// already: the first one stays for the life of the process.
bool install(Config config, Output output);

// Tests install several loggers in one process; this forgets the installed one.
void reset_for_tests();

}  // namespace parlova::log
