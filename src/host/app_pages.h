#pragma once
// The app origin's own rules, apart from any web view: which addresses belong to the app, which
// navigations the main view may make, what the app scheme answers for a request, and the bridge
// script as the page receives it. The portable host applies them for every backend.
#include <expected>
#include <string>
#include <string_view>

#include "host/assets.h"
#include "host/backend.h"

namespace parlova::host {

// The main view may show the app's own pages and about:blank, nothing else.
bool navigation_allowed(std::string_view origin, std::string_view address);

// What the app scheme answers for `address`: the stored file that its path (without query or
// fragment; none: "/") resolves to (assets::resolve), with its media type, as Content-Type and as
// the only origin allowed to read it (Access-Control-Allow-Origin). Errors:
//   "{address} is not an address of the app"   (not on `origin`)
//   "the stored UI has no /index.html"          (nothing to fall back to)
//   "stored asset {path} is damaged"            (its stream does not decompress)
std::expected<StoredPage, std::string> serve_stored(const assets::Table& table, std::string_view origin,
                                                    std::string_view address);

// The bridge script: `script` with its "@CHANNEL@" replaced by the backend's channel expression
// and its "@ASSET_BASE@" by the asset server's base address ("http://127.0.0.1:{port}/{token}").
// The values put in are not scanned again, so neither is read as a place holder.
std::string fill_bridge_script(std::string_view script, std::string_view channel, std::string_view asset_base);

}  // namespace parlova::host
