// The app origin's rules as every backend gets them: which addresses are the app's, which
// navigations the view may make, what the app scheme answers, and the bridge script's place holders.
#include "host/app_pages.h"

#include <gtest/gtest.h>

#include "asset_table.h"
#include "host/bridge.h"

namespace parlova::host {
namespace {

// Builds the stored asset table once from path and body pairs and keeps it for every test: a shell
// at /index.html, a second page, a script, and picture bytes given with an explicit length so none
// are cut off.
const assets::Fixture& site() {
    static assets::Fixture f({{"/index.html", "<!doctype html>shell"},
                              {"/about.html", "about"},
                              {"/_app/start.js", "export {}"},
                              {"/skin/sprites/orange.png", std::string("\x89PNG\r\n", 6)}});
    return f;
}

TEST(AppPages, OnlyTheAppsOwnAddressesAndAboutBlankMayBeShown) {
    // on_origin accepts the origin itself and anything under it by path or query, but not a longer
    // host, a port or another scheme. navigation_allowed adds about:blank to that set. An empty
    // address passes neither.
    struct Case {
        const char* name;
        const char* origin;
        const char* address;
        bool app;
        bool shown;
    } cases[] = {
        {"the origin itself", "app://localhost", "app://localhost", true, true},
        {"a page below it", "app://localhost", "app://localhost/watch?id=x", true, true},
        {"a query on the bare origin", "app://localhost", "app://localhost?x=1", true, true},
        {"a host that only starts like it", "app://localhost", "app://localhost.evil/", false, false},
        {"the same host on a port", "app://localhost", "app://localhost:8080/", false, false},
        {"another scheme", "app://localhost", "http://localhost/", false, false},
        {"a remote page", "app://localhost", "http://127.0.0.1:2/elsewhere", false, false},
        {"the blank page", "app://localhost", "about:blank", false, true},
        {"an empty address", "app://localhost", "", false, false},
        {"a backend's plain-http origin", "http://app.localhost", "http://app.localhost/watch", true, true},
        {"the app scheme under a plain-http origin", "http://app.localhost", "app://localhost/", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(on_origin(c.origin, c.address), c.app) << c.name;
        EXPECT_EQ(navigation_allowed(c.origin, c.address), c.shown) << c.name;
    }
}

// The address path picks the stored file, and any query or fragment is dropped first. A path with
// no stored file, such as a client route reloaded, gets the shell.
TEST(AppPages, TheSchemeServesTheResolvedFileByTheAddressPathWithItsMediaTypeAndOrigin) {
    struct Case {
        const char* name;
        const char* address;
        const char* body;
        const char* type;
    } cases[] = {
        {"the root gives the shell", "app://localhost/", "<!doctype html>shell", "text/html"},
        {"the bare origin gives the shell", "app://localhost", "<!doctype html>shell", "text/html"},
        {"a reload at a client route gives the shell", "app://localhost/watch?id=x", "<!doctype html>shell",
         "text/html"},
        {"a query is not part of the path", "app://localhost/about?tab=2", "about", "text/html"},
        {"a fragment is not part of the path", "app://localhost/_app/start.js#x", "export {}", "text/javascript"},
        {"a query right after the origin", "app://localhost?x=1", "<!doctype html>shell", "text/html"},
        {"a picture keeps its bytes", "app://localhost/skin/sprites/orange.png", "\x89PNG\r\n", "image/png"},
    };
    for (const auto& c : cases) {
        // Every answer has status 200, its media type both in the field and in Content-Type, and
        // an allow-origin header naming the app origin.
        auto page = serve_stored(site().table(), kAppOrigin, c.address);
        ASSERT_TRUE(page.has_value()) << c.name << ": " << page.error();
        EXPECT_EQ(page->status, 200) << c.name;
        EXPECT_EQ(page->body, c.body) << c.name;
        EXPECT_EQ(page->media_type, c.type) << c.name;
        using Headers = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(page->headers, (Headers{{"Content-Type", c.type}, {"Access-Control-Allow-Origin", "app://localhost"}}))
            << c.name;
    }
}

// Covers three refusals: an address off the origin, even one whose host starts the same way; an
// address whose scheme differs from the serving origin; and a table without /index.html when the
// shell is needed. A file that exists in that shell-less table is still served.
TEST(AppPages, TheSchemeRefusesOtherOriginsATableWithoutAShellAndADamagedStream) {
    EXPECT_EQ(serve_stored(site().table(), kAppOrigin, "app://localhost.evil/index.html").error(),
              "app://localhost.evil/index.html is not an address of the app");
    EXPECT_EQ(serve_stored(site().table(), "http://app.localhost", "app://localhost/").error(),
              "app://localhost/ is not an address of the app");

    assets::Fixture bare(std::vector<std::pair<std::string, std::string>>{{"/app.js", "x"}});
    EXPECT_EQ(serve_stored(bare.table(), kAppOrigin, "app://localhost/watch").error(),
              "the stored UI has no /index.html");
    EXPECT_EQ(serve_stored(bare.table(), kAppOrigin, "app://localhost/app.js")->body, "x");

    // The shell's compressed bytes are cut in half while the declared size is kept, so unpacking
    // fails and the error names the damaged asset.
    const assets::Entry& shell = *assets::find(site().table(), "/index.html");
    const std::string half(shell.brotli.substr(0, shell.brotli.size() / 2));
    const assets::Entry damaged[] = {{shell.path, half, shell.size}};
    EXPECT_EQ(serve_stored(assets::Table{damaged}, kAppOrigin, "app://localhost/").error(),
              "stored asset /index.html is damaged");
}

TEST(AppPages, TheBridgeScriptGetsTheChannelAndTheAssetBaseWhereverItNamesThem) {
    // Both place holders are replaced wherever and however often they appear. Inserted values are
    // not scanned again, so a value that looks like a place holder stays literal. A place holder
    // missing its closing @ is left alone.
    struct Case {
        const char* name;
        const char* script;
        const char* channel;
        const char* base;
        const char* filled;
    } cases[] = {
        {"both, in either order", "const base = \"@ASSET_BASE@\"; const post = @CHANNEL@;", "f()",
         "http://127.0.0.1:9/t", "const base = \"http://127.0.0.1:9/t\"; const post = f();"},
        {"a place holder named twice", "@CHANNEL@ @CHANNEL@", "c", "b", "c c"},
        {"a value that reads like a place holder is left as it stands", "@CHANNEL@|@ASSET_BASE@", "@ASSET_BASE@",
         "@CHANNEL@", "@ASSET_BASE@|@CHANNEL@"},
        {"a script without them", "(function () {})();", "c", "b", "(function () {})();"},
        {"an unfinished place holder", "@CHANNEL", "c", "b", "@CHANNEL"},
    };
    // The case name is printed on a mismatch so the failing case can be told apart.
    for (const auto& c : cases) EXPECT_EQ(fill_bridge_script(c.script, c.channel, c.base), c.filled) << c.name;
}

}  // namespace
}  // namespace parlova::host
