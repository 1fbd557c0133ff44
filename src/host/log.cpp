#include "host/log.h"

#include <chrono>
#include <cstdio>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <mutex>

namespace parlova::log {

// Minimal facility until the configurable logger lands: info and above to standard error.
namespace {
std::mutex g_mutex;

std::string_view level_name(Level l) {
    switch (l) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}
}  // namespace

bool enabled(Level level, std::string_view) { return level <= Level::Info; }

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level, target)) return;
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::string text;
    for (char c : message) {
        text += c;
        if (c == '\n') text += "    ";
    }
    auto line = fmt::format("[{:%FT%TZ} {:<5} {}] {}\n", now, level_name(level), target, text);
    std::lock_guard lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace parlova::log
