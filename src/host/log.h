#pragma once
// The logging facility: one process-wide logger, filtered per target, writing whole lines.
#include <cstdio>
#include <string>
#include <string>
#include <string_view>

namespace parlova::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Whether a record of this level and target passes the installed filter.
bool enabled(Level level, std::string_view target);

// Writes one record as one line (safe from any thread). Before a logger is installed records go to
// standard error with the default filter.
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view msg) { write(Level::Error, target, msg); }
inline void warn(std::string_view target, std::string_view msg) { write(Level::Warn, target, msg); }
inline void info(std::string_view target, std::string_view msg) { write(Level::Info, target, msg); }
inline void debug(std::string_view target, std::string_view msg) { write(Level::Debug, target, msg); }

// The program's own targets.
inline constexpr std::string_view core = "glimt_lib";
inline constexpr std::string_view dict = "glimt_lib::dict";
inline constexpr std::string_view update = "glimt_lib::update";
inline constexpr std::string_view download = "glimt_lib::download";
inline constexpr std::string_view history = "glimt_lib::history";

}  // namespace parlova::log
