/*
 * Applies the app origin's rules: which navigations are allowed, how an app-scheme address maps to
 * a stored file with its headers, and how the bridge script's placeholders are filled.
 */
#include "host/app_pages.h"

#include <algorithm>
#include <fmt/format.h>

#include "host/bridge.h"

namespace parlova::host {

bool navigation_allowed(std::string_view origin, std::string_view address) {
    return on_origin(origin, address) || address == "about:blank";
}

std::expected<StoredPage, std::string> serve_stored(const assets::Table& table, std::string_view origin,
                                                    std::string_view address) {
    if (!on_origin(origin, address)) return std::unexpected(fmt::format("{} is not an address of the app", address));
    // The path is whatever follows the origin's bytes, cut at the first '?' or '#':
    // "<origin>/a.js?x=1#y" gives "/a.js", and an empty path falls back to "/".
    auto path = address.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    const assets::Entry* entry = assets::resolve(table, path.empty() ? std::string_view("/") : path);
    // A null result from resolve means that not even the fallback page exists.
    if (!entry) return std::unexpected(std::string("the stored UI has no /index.html"));
    auto body = assets::decompress(*entry);
    if (!body) return std::unexpected(body.error());
    StoredPage page;
    page.body = std::move(*body);
    page.media_type = std::string(assets::media_type(entry->path));
    page.headers = {{"Content-Type", page.media_type}, {"Access-Control-Allow-Origin", std::string(origin)}};
    return page;
}

std::string fill_bridge_script(std::string_view script, std::string_view channel, std::string_view asset_base) {
    std::string out;
    out.reserve(script.size() + channel.size() + asset_base.size());
    std::size_t at = 0;
    for (;;) {
        // Both placeholders are searched for from the current position, and the nearer one is
        // replaced first: in "x@ASSET_BASE@y@CHANNEL@" the asset base comes first. Only script
        // text is searched, never the values appended, and min gives npos only when neither
        // placeholder remains.
        auto c = script.find("@CHANNEL@", at);
        auto a = script.find("@ASSET_BASE@", at);
        auto next = std::min(c, a);
        if (next == std::string_view::npos) break;
        out += script.substr(at, next - at);
        if (next == c) {
            out += channel;
            at = c + std::string_view("@CHANNEL@").size();
        } else {
            out += asset_base;
            at = a + std::string_view("@ASSET_BASE@").size();
        }
    }
    // This copies the tail after the last placeholder, or the whole script when there is none.
    out += script.substr(at);
    return out;
}

}  // namespace parlova::host
