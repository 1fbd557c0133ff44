/*
 * Hands each structured GLib record to the program's logger: the writer takes the record's domain
 * and message fields, maps its level flags to a logger level, and writes the record when the
 * filter passes it.
 */
#include "host/linux/window/glib_log.h"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string>

#include "host/log.h"

namespace parlova::host {

namespace {

// Error and critical both become Error. Any flag below info, such as debug, falls through to
// Debug.
log::Level level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
    return log::Level::Debug;
}

GLogWriterOutput writer(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    std::string domain = "glib";
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value) {
            // A negative length marks a NUL-terminated value; otherwise exactly length bytes are
            // copied. Without a domain field the target stays "glib".
            domain = fields[i].length < 0
                         ? std::string(static_cast<const char*>(fields[i].value))
                         : std::string(static_cast<const char*>(fields[i].value),
                                       static_cast<std::size_t>(fields[i].length));
        } else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].value) {
            message = fields[i].length < 0
                          ? std::string(static_cast<const char*>(fields[i].value))
                          : std::string(static_cast<const char*>(fields[i].value),
                                        static_cast<std::size_t>(fields[i].length));
        }
    }
    auto level = level_of(flags);
    if (log::enabled(level, domain)) log::write(level, domain, message);
    // This is also returned for records the filter drops, which are simply discarded here.
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void install_glib_log_writer() {
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(writer, nullptr, nullptr); });
}

}  // namespace parlova::host
