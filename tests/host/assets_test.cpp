// The stored UI: lookup rules, media types and the table the build generates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset_table.h"
#include "host/assets.h"
#include "host/stored_assets.h"

namespace parlova::host::assets {
namespace {

// Built once on first use and shared by every test that reads it; the Fixture sorts the five files
// by path.
const Fixture& site() {
    static Fixture f({{"/index.html", "<!doctype html>shell"},
                      {"/about.html", "about"},
                      {"/docs/index.html", "docs"},
                      {"/_app/start.js", "export {}"},
                      {"/skin/sprites/orange.png", std::string("\x89PNG\r\n", 6)}});
    return f;
}

// A request is tried as written, then with ".html", then with "/index.html" below it, and
// otherwise falls back to "/index.html". "" counts as "/", and matching is case-sensitive, so
// "/_APP/START.JS" gets the shell.
TEST(StoredAssets, RequestPathsResolveUnchangedThenHtmlThenIndexElseTheShell) {
    struct Case {
        const char* request;
        const char* stored;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/_app/start.js", "/_app/start.js"},
        {"/about", "/about.html"},
        {"/about.html", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/watch", "/index.html"},
        {"/watch/", "/index.html"},
        {"/nowhere/deep.js", "/index.html"},
        {"/_APP/START.JS", "/index.html"},
        {"/skin/sprites/orange.png", "/skin/sprites/orange.png"},
    };
    for (const auto& c : cases) {
        const Entry* e = resolve(site().table(), c.request);
        ASSERT_NE(e, nullptr) << c.request;
        EXPECT_EQ(e->path, c.stored) << c.request;
    }
}

// Without "/index.html" there is nothing to fall back to, so "/" and unknown paths give null while
// a stored file is still found.
TEST(StoredAssets, ATableWithoutAShellResolvesNothingItDoesNotHold) {
    Fixture bare(std::vector<std::pair<std::string, std::string>>{{"/app.js", "x"}});
    EXPECT_EQ(resolve(bare.table(), "/"), nullptr);
    EXPECT_EQ(resolve(bare.table(), "/missing"), nullptr);
    ASSERT_NE(resolve(bare.table(), "/app.js"), nullptr);
}

// Only the extension after the last dot of the last segment counts, read without regard to case: a
// dot in a folder name or at the very end gives octet-stream.
TEST(StoredAssets, MediaTypesComeFromTheExtension) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/_app/immutable/entry/start.BhqG8Klu.js", "text/javascript"},
        {"/a.mjs", "text/javascript"},
        {"/_app/immutable/assets/0.FfOccVrB.css", "text/css"},
        {"/_app/version.json", "application/json"},
        {"/skin/sprites/orange.png", "image/png"},
        {"/SKIN/BIG.PNG", "image/png"},
        {"/logo.svg", "image/svg+xml"},
        {"/font.woff2", "font/woff2"},
        {"/photo.jpeg", "image/jpeg"},
        {"/data.bin", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/trailing.", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_type(c.path), c.type) << c.path;
}

// Halving the stream makes decompress fail with a message that names the stored path.
TEST(StoredAssets, StreamsDecompressToTheirFilesAndDamageIsAnError) {
    const Entry* e = find(site().table(), "/index.html");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(decompress(*e).value(), "<!doctype html>shell");

    Entry damaged = *e;
    std::string broken(e->brotli);
    broken.resize(broken.size() / 2);
    damaged.brotli = broken;
    auto r = decompress(damaged);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "stored asset /index.html is damaged");
}

// The table the build generated from the web UI: sorted, with the shell, every stream whole.
TEST(StoredAssets, TheGeneratedTableIsSortedHoldsTheShellAndEveryStreamDecompresses) {
    Table t = generated::ui_assets();
    ASSERT_FALSE(t.entries.empty());
    // Strict less-than between neighbours proves both the order and that no path appears twice.
    for (std::size_t i = 1; i < t.entries.size(); ++i)
        EXPECT_LT(t.entries[i - 1].path, t.entries[i].path);
    for (const auto& e : t.entries) {
        auto data = decompress(e);
        ASSERT_TRUE(data.has_value()) << e.path;
        EXPECT_EQ(data->size(), e.size);
        // find must return the stored element itself, compared by address, not merely one with an
        // equal path.
        EXPECT_EQ(find(t, e.path), &e);
    }
    // "/watch" is not stored, so resolve falls back to the shell, whose text must carry the page
    // title.
    const Entry* shell = resolve(t, "/watch");
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->path, "/index.html");
    EXPECT_NE(decompress(*shell)->find("<title>Parlova</title>"), std::string::npos);
    ASSERT_NE(find(generated::icon_assets(), "/128x128.png"), nullptr);
}

}  // namespace
}  // namespace parlova::host::assets
