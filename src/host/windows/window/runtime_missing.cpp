/*
 * Logs why no WebView2 runtime was found, shows the learner a blocking error box, and returns the
 * fixed error text the backend fails with.
 */
#include "host/windows/window/runtime_missing.h"

#include <windows.h>

#include <fmt/format.h>

#include "host/log.h"

namespace parlova::host {

std::string report_runtime_missing(std::string_view why) {
    log::error("parlova_host", fmt::format("no WebView2 runtime is installed ({})", why));
    // Copying into std::wstring gives the null-terminated strings that MessageBoxW needs.
    MessageBoxW(nullptr, std::wstring(kRuntimeMissingText).c_str(), std::wstring(kRuntimeMissingTitle).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return "no WebView2 runtime is installed";
}

}  // namespace parlova::host
