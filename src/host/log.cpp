/*
 * Keeps one process-wide logger behind an atomic shared pointer, plus an atomic copy of the most
 * verbose level its filter passes. Until install succeeds, a default logger writes Info and above
 * to standard error. enabled and write test that cheap level first, then the target's own level
 * from the filter. write then formats the record with the current UTC time and hands it to the
 * output.
 */
#include "host/log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "host/utf8.h"

namespace parlova::log {

namespace {

std::string_view level_name(Level l) {
    switch (l) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        case Level::Off: break;
    }
    return "OFF";
}

// Terminal colour of a level: red, yellow, green, blue, cyan.
std::string_view level_colour(Level l) {
    switch (l) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[36m";
        case Level::Off: break;
    }
    return "";
}

std::optional<Level> parse_level(std::string_view s) {
    std::string lower;
    // Only ASCII letters are folded, so "WARN" and "Warn" both parse, while a word such as
    // "warning" gives no level.
    for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "off") return Level::Off;
    if (lower == "error") return Level::Error;
    if (lower == "warn") return Level::Warn;
    if (lower == "info") return Level::Info;
    if (lower == "debug") return Level::Debug;
    if (lower == "trace") return Level::Trace;
    return std::nullopt;
}

// A directive names the target itself or a target below it, on a "::" boundary.
bool covers(std::string_view directive, std::string_view target) {
    if (!target.starts_with(directive)) return false;
    // Example: the directive "glimt_lib" covers "glimt_lib" and "glimt_lib::dict" but not
    // "glimt_libx", because the rest of that target does not begin with "::".
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

struct Logger {
    Config config;
    Output output;
    bool colour;
};

bool wants_colour(Style style, const Output& output) {
    switch (style) {
        case Style::Always: return true;
        case Style::Never: return false;
        case Style::Auto: break;
    }
    return output.is_terminal();
}

std::shared_ptr<const Logger> default_logger() {
    auto out = Output::standard_error();
    bool colour = wants_colour(Style::Auto, out);
    return std::make_shared<const Logger>(Logger{Config{}, std::move(out), colour});
}

// The installed logger (or the pre-installation default) and the most verbose level it passes.
std::atomic<std::shared_ptr<const Logger>> g_logger{default_logger()};
// Starts at Info to match the default logger's filter; install and reset_for_tests keep it in step
// with the logger they store.
std::atomic<int> g_max_level{static_cast<int>(Level::Info)};
std::atomic<bool> g_installed{false};

}  // namespace

// ---- Filter ---------------------------------------------------------------------------------

Level Filter::level_for(std::string_view target) const {
    std::size_t best = 0;
    bool matched = false;
    Level level = default_level;
    for (const auto& [name, l] : targets) {
        // The >= lets a later directive of equal length replace an earlier one, so
        // "glimt_lib=warn,glimt_lib=debug" gives Debug; a longer matching name beats both.
        if (covers(name, target) && (!matched || name.size() >= best)) {
            matched = true;
            best = name.size();
            level = l;
        }
    }
    return level;
}

Level Filter::max_level() const {
    // Levels compare by number, Off lowest and Trace highest. A Trace target under an Info default
    // therefore makes this Trace.
    Level m = default_level;
    for (const auto& [name, l] : targets)
        if (l > m) m = l;
    return m;
}

std::expected<Filter, std::string> parse_filter(std::string_view text) {
    Filter filter;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view directive = host::utf8::trim(text.substr(0, comma));
        // The last piece has no comma, so text becomes empty and the loop ends. Empty pieces from
        // ",," or a trailing comma are skipped.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (directive.empty()) continue;

        auto eq = directive.find('=');
        if (eq == std::string_view::npos) {
            // A bare word that is a level sets the default; any other bare word names a target
            // allowed up to Trace.
            if (auto level = parse_level(directive)) {
                filter.default_level = *level;
            } else {
                filter.targets.emplace_back(std::string(directive), Level::Trace);
            }
            continue;
        }
        std::string_view name = host::utf8::trim(directive.substr(0, eq));
        std::string_view value = host::utf8::trim(directive.substr(eq + 1));
        // An empty name or an unknown level fails the whole filter, so config_from_env falls back
        // to the default.
        if (name.empty()) return std::unexpected(fmt::format("directive `{}` names no target", directive));
        auto level = parse_level(value);
        if (!level)
            return std::unexpected(fmt::format("directive `{}` has an unknown level `{}`", directive, value));
        filter.targets.emplace_back(std::string(name), *level);
    }
    return filter;
}

Style parse_style(std::string_view text) {
    if (text == "always") return Style::Always;
    if (text == "never") return Style::Never;
    return Style::Auto;
}

Config config_from_env() {
    Config config;
    if (const char* style = std::getenv("PARLOVA_LOG_STYLE")) config.style = parse_style(style);
    if (const char* spec = std::getenv("PARLOVA_LOG")) {
        // On failure the config keeps its default filter, and the note goes straight to standard
        // error because no logger may be installed yet.
        if (auto filter = parse_filter(spec)) {
            config.filter = std::move(*filter);
        } else {
            auto note = fmt::format("warning: ignoring the log filter PARLOVA_LOG=\"{}\": {}; using \"info\"\n",
                                    spec, filter.error());
            Output::standard_error().write_line(note);
        }
    }
    return config;
}

// ---- Line format ----------------------------------------------------------------------------

std::string format_line(std::chrono::system_clock::time_point time, Level level, std::string_view target,
                        std::string_view message, bool colour) {
    // Calendar arithmetic in UTC, the same on every system and for every time.
    const auto secs = std::chrono::floor<std::chrono::seconds>(time);
    // Flooring to days keeps times before the epoch on the right calendar day, with a non-negative
    // time of day.
    const auto day = std::chrono::floor<std::chrono::days>(secs);
    const std::chrono::year_month_day ymd{day};
    const std::chrono::hh_mm_ss hms{secs - day};
    std::string line = fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z ", static_cast<int>(ymd.year()),
                                   static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                   hms.hours().count(), hms.minutes().count(), hms.seconds().count());
    if (colour) line += level_colour(level);
    // The level is padded before the reset code is added, so the colour codes do not count toward
    // the width of 5.
    line += fmt::format("{:<5}", level_name(level));
    if (colour) line += "\x1b[0m";
    line += ' ';
    line += target;
    line += "] ";
    line.reserve(line.size() + message.size() + 1);
    // Each line break in the message is followed by four spaces, so continuation lines stand
    // indented under the record.
    for (char c : message) {
        line += c;
        if (c == '\n') line += "    ";
    }
    line += '\n';
    return line;
}

bool needs_emptying(const std::filesystem::path& file) {
    std::error_code ec;
    auto length = std::filesystem::file_size(file, ec);
    // A missing or unreadable file gives an error and so is never reported as needing emptying.
    return !ec && length > kSizeLimit;
}

// ---- The process-wide logger ----------------------------------------------------------------

bool install(Config config, Output output) {
    bool expected = false;
    // Only the first caller flips the flag; later calls return false before building anything.
    if (!g_installed.compare_exchange_strong(expected, true)) return false;
    bool colour = wants_colour(config.style, output);
    Level max = config.filter.max_level();
    g_logger.store(std::make_shared<const Logger>(Logger{std::move(config), std::move(output), colour}));
    g_max_level.store(static_cast<int>(max));
    return true;
}

void reset_for_tests() {
    g_logger.store(default_logger());
    g_max_level.store(static_cast<int>(Level::Info));
    g_installed.store(false);
}

bool enabled(Level level, std::string_view target) {
    // This relaxed atomic test rejects most disabled records without loading the shared logger.
    if (level == Level::Off || static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed))
        return false;
    // Example: with the filter "warn,glimt_lib::dict=debug", Debug for "glimt_lib::dict" passes;
    // Debug for "glimt_lib" passes the first test but stops at Warn.
    return level <= g_logger.load()->config.filter.level_for(target);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (level == Level::Off || static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return;
    // The local copy of the pointer keeps this logger alive through the write even if
    // reset_for_tests replaces it meanwhile.
    auto logger = g_logger.load();
    if (level > logger->config.filter.level_for(target)) return;
    logger->output.write_line(format_line(std::chrono::system_clock::now(), level, target, message, logger->colour));
}

}  // namespace parlova::log
