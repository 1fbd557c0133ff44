#pragma once
// The environment options the backend hands the WebView2 loader: extra browser arguments, the
// runtime version the SDK was built for, and the app's own scheme. WebView2EnvironmentOptions.h
// offers these through WRL, which mingw-w64 does not have, so the backend keeps its own.
#include <string>
#include <vector>

#include "host/windows/window/com.h"

namespace parlova::host::webview2 {

struct SchemeSetup {
    std::wstring name;                  // "app"
    std::vector<std::wstring> origins;  // the origins allowed to request it
};

// A new options object (one reference, the caller's).
com::Ptr<ICoreWebView2EnvironmentOptions> make_options(std::wstring browser_arguments, std::wstring target_version,
                                                       SchemeSetup scheme);

}  // namespace parlova::host::webview2
