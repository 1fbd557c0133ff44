#pragma once
// The web view's own processes (its page's, its network's) are started by the toolkit as children
// of the program. They end by themselves once the program is gone, but only when they get to run:
// one that is stopped or starved, or whose page is busy, lives on for seconds or for good. So they
// are bound to the kill-on-close job like every other process the program starts.
namespace parlova::host {

// Binds every web view process that is now a child of the program to the shared kill-on-close job.
// Binding one twice does no harm, so it is called after each moment the toolkit may have started
// one (a load). Failures are logged as "the web view's processes are not bound to the app: they may
// outlive a crash".
void bind_web_helpers();

}  // namespace parlova::host
