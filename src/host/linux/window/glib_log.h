#pragma once
// Routes the records of GLib, GTK and WebKit (in this process) to the program's logger, each under
// its own log domain as the target.
namespace parlova::host {

// Safe to call more than once; only the first call installs the writer.
void install_glib_log_writer();

}  // namespace parlova::host
