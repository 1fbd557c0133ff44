#include "host/updater.h"

#include <gtest/gtest.h>

#include <thread>

#include "host/runtime.h"
#include "release_server.h"
#include "support/env.h"
#include "support/file_text.h"
#include "support/wait.h"

namespace parlova::host {
namespace {

namespace fs = std::filesystem;
using parlova::testing::file_text;
using test::write_text;

// Waits for a file the detached installer stand-in writes (it runs after this process has ended).
bool wait_for(const fs::path& p) {
    return parlova::testing::wait_until([&] { return fs::exists(p); });
}

class Facility : public ::testing::Test {
protected:
    std::expected<Updater, std::string> updater(const std::string& running = "0.1.0") {
        return UpdaterBuilder(server.settings(running)).on_before_exit([this] { write_text(hook_mark(), "ran"); }).build();
    }
    std::expected<std::optional<Update>, std::string> check(const std::string& running = "0.1.0") {
        auto u = updater(running);
        if (!u) return std::unexpected("build: " + u.error());
        return u->check();
    }
    Update checked(const std::string& running = "0.1.0") {
        auto c = check(running);
        EXPECT_TRUE(c.has_value() && c->has_value()) << (c ? "no update" : c.error());
        return c && *c ? **c : Update{};
    }
    // An installer stand-in: records its arguments and whether the hook had run when it started.
    std::string stand_in() const {
        auto rec = record().string();
        return "#!/bin/sh\n{ for a in \"$@\"; do echo \"arg:$a\"; done; [ -e '" + hook_mark().string() +
               "' ] && echo hook:ran; } > '" + rec + ".tmp' && mv '" + rec + ".tmp' '" + rec + "'\n";
    }
    fs::path record() const { return server.root() / "installer-record"; }
    fs::path hook_mark() const { return server.root() / "hook-ran"; }

    // Installs and expects a failure answered with this text, before anything was run.
    void expect_refused(const Update& update, const std::string& text) {
        auto u = updater();
        ASSERT_TRUE(u.has_value()) << u.error();
        auto r = u->download_and_install(update);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), text);
        EXPECT_FALSE(fs::exists(hook_mark())) << "the hook ran for a refused update";
        EXPECT_FALSE(fs::exists(record())) << "a refused update was run";
    }

    test::ReleaseServer server;
};

TEST_F(Facility, OffersOnlyAReleaseHigherThanTheRunningVersion) {
    struct Case {
        const char* remote;
        bool offered;
    } cases[] = {{"0.1.1", true}, {"0.2.0", true}, {"0.1.0", false}, {"0.0.9", false}, {"0.1.0-beta", false}};
    for (const auto& c : cases) {
        auto manifest = server.publish(c.remote, stand_in());
        auto r = check("0.1.0");
        ASSERT_TRUE(r.has_value()) << c.remote << ": " << r.error();
        ASSERT_EQ(r->has_value(), c.offered) << c.remote;
        if (!c.offered) continue;
        const auto& u = **r;
        EXPECT_EQ(u.version, c.remote);
        EXPECT_EQ(u.current_version, "0.1.0");
        EXPECT_EQ(u.target, detail::updater_target());
        EXPECT_EQ(u.url, server.url(std::string("parlova-") + c.remote + "-installer"));
        EXPECT_EQ(u.signature, manifest["platforms"][detail::updater_target()]["signature"]);
        EXPECT_EQ(u.manifest, manifest);
    }
}

TEST_F(Facility, AManifestWithoutThisPlatformIsAnErrorOnlyWhenItsVersionIsNewer) {
    Json manifest = server.publish("0.2.0", stand_in());
    manifest["platforms"].erase(detail::updater_target());
    const std::string other = detail::updater_target() == "windows-x86_64" ? "linux-x86_64" : "windows-x86_64";
    manifest["platforms"][other] = {{"url", server.url("x.exe")}, {"signature", "x"}};
    server.write_manifest(manifest);
    auto r = check();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the update server offers version 0.2.0 but no package for " + detail::updater_target());

    manifest["version"] = "0.1.0";
    server.write_manifest(manifest);
    r = check();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->has_value());
}

TEST_F(Facility, MalformedManifestsAreErrorsWithAClearText) {
    const std::string target = detail::updater_target();
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"<html>", "the update manifest is malformed: it is not JSON"},
        {"[1]", "the update manifest is malformed: it is not a JSON object"},
        {R"({"platforms":{}})", "the update manifest is malformed: it has no \"version\" text"},
        {R"({"version":2})", "the update manifest is malformed: it has no \"version\" text"},
        {R"({"version":"0.2"})",
         "the update manifest is malformed: \"0.2\" is not a semantic version: it needs major, minor and patch numbers"},
        {R"({"version":"0.2.0"})", "the update manifest is malformed: it has no \"platforms\" object"},
        {R"({"version":"0.2.0","platforms":{")" + target + R"(":"x"}})",
         "the update manifest is malformed: the entry for " + target + " is not an object"},
        {R"({"version":"0.2.0","platforms":{")" + target + R"(":{"url":"http://127.0.0.1/p","signature":"s"}}})",
         "the update manifest is malformed: the entry for " + target + " has no HTTPS \"url\""},
        {R"({"version":"0.2.0","platforms":{")" + target + R"(":{"url":"https://127.0.0.1/p"}}})",
         "the update manifest is malformed: the entry for " + target + " has no \"signature\" text"},
    };
    for (const auto& c : cases) {
        write_text(server.served() / "latest.json", c.body);
        auto r = check();
        ASSERT_FALSE(r.has_value()) << c.body;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(Facility, ServerFailuresAreErrorsWithAClearText) {
    auto r = check();  // nothing published yet
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the update server answered HTTP 404 Not Found");

    // Without the test's certificate authority the loopback server is not trusted.
    server.publish("0.2.0", stand_in());
    auto settings = server.settings("0.1.0");
    settings.ca_file.reset();
#ifdef _WIN32
    // There the system's store is the one trust, and it holds the test servers' authority: a
    // server under another one.
    parlova::testing::FileServer stranger(/*trusted=*/false);
    settings.endpoint = stranger.url("latest.json");
#endif
    auto untrusted = UpdaterBuilder(settings).build()->check();
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(untrusted.error().starts_with("cannot reach the update server: ")) << untrusted.error();

    settings = server.settings("0.1.0");
    settings.endpoint = "https://127.0.0.1:1/latest.json";
    auto refused = UpdaterBuilder(settings).build()->check();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("cannot reach the update server: ")) << refused.error();
}

TEST_F(Facility, ARedirectToPlainHttpIsRefusedForTheManifestAndThePackage) {
    server.publish("0.2.0", stand_in());
    auto settings = server.settings("0.1.0");
    settings.endpoint = server.url("to-http/latest.json");
    auto r = UpdaterBuilder(settings).build()->check();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("cannot reach the update server: Protocol \"http\" not supported or disabled"))
        << r.error();

    Update update = checked();
    update.url = server.url("to-http/parlova-0.2.0-installer");
    auto u = updater();
    auto installed = u->download_and_install(update);
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().starts_with("cannot download the update: Protocol \"http\" not supported or disabled"))
        << installed.error();
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(Facility, BuildingRefusesSettingsItCannotWorkWith) {
    auto good = server.settings("0.1.0");
    auto with = [&](auto change) {
        auto s = good;
        change(s);
        auto b = UpdaterBuilder(s).build();
        return b ? std::string("built") : b.error();
    };
    EXPECT_EQ(with([](auto&) {}), "built");
    EXPECT_EQ(with([](auto& s) { s.endpoint = "http://127.0.0.1/latest.json"; }),
              "the update endpoint \"http://127.0.0.1/latest.json\" is not an HTTPS address");
    EXPECT_EQ(with([](auto& s) { s.pubkey = "PUBKEY_PLACEHOLDER"; }), "the update's public key is not a minisign public key");
    EXPECT_EQ(with([](auto& s) { s.current_version = "0.1"; }),
              "the running version \"0.1\" is not a semantic version: it needs major, minor and patch numbers");
}

TEST_F(Facility, AVerifiedPackageRunsAfterTheHookWithThePassiveArgumentAndTheProcessEnds) {
#ifdef _WIN32
    GTEST_SKIP() << "the stand-in installer is a shell script; the Windows package form is tested on its own";
#endif
    server.publish("0.2.0", stand_in());
    Update update = checked();
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must share this fixture's server and folder
    EXPECT_EXIT(
        {
            parlova::testing::set_env("TMPDIR", server.root().string());  // the package folder stays behind
            auto r = updater()->download_and_install(update);
            std::fprintf(stderr, "returned: %s\n", r ? "success" : r.error().c_str());
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_TRUE(wait_for(record()));
    EXPECT_EQ(file_text(record()), "arg:--passive\nhook:ran\n");
}

TEST_F(Facility, APackageChangedByOneByteIsNeverRun) {
    server.publish("0.2.0", stand_in());
    Update update = checked();
    auto package = server.served() / "parlova-0.2.0-installer";
    auto bytes = file_text(package);
    bytes.back() ^= 1;
    write_text(package, bytes, true);
    expect_refused(update, "signature does not match the update's public key");
}

TEST_F(Facility, APackageSignedByAnotherKeyIsNeverRun) {
    server.publish("0.2.0", stand_in());
    Update update = checked();
    auto other = test::make_key_pair(server.root(), "other");
    update.signature = test::sign(other, server.served() / "parlova-0.2.0-installer", "version:0.2.0");
    auto r = updater()->download_and_install(update);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("the update was signed with another key (key id ")) << r.error();
    EXPECT_FALSE(fs::exists(hook_mark()));
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(Facility, ASignatureMustStateTheVersionBeingInstalled) {
    server.publish("0.2.0", stand_in(), "0.3.0");
    expect_refused(checked(), "the update's signature was made for version 0.3.0, not for 0.2.0");

    Update update = checked();
    update.signature = test::sign(server.key(), server.served() / "parlova-0.2.0-installer", "timestamp:1\tfile:p");
    expect_refused(update, "the update's signature does not state the version it was made for (expected 0.2.0)");
}

TEST_F(Facility, AMissingPackageIsAnErrorWithTheServersAnswer) {
    server.publish("0.2.0", stand_in());
    Update update = checked();
    fs::remove(server.served() / "parlova-0.2.0-installer");
    expect_refused(update, "the update server answered HTTP 404 Not Found");
}

TEST_F(Facility, AnInstallerThatCannotStartIsReportedAfterTheHookRan) {
    // Signed and verified, but not a program this system can start (on Linux its interpreter does
    // not exist; on Windows it is no executable at all).
    server.publish("0.2.0", "#!/nonexistent/interpreter\n");
    auto r = updater()->download_and_install(checked());
    ASSERT_FALSE(r.has_value());
#ifdef _WIN32
    EXPECT_TRUE(r.error().starts_with("cannot start the update's installer: ")) << r.error();
#else
    EXPECT_EQ(r.error(), "cannot start the update's installer: No such file or directory");
#endif
    EXPECT_TRUE(fs::exists(hook_mark()));
}

TEST_F(Facility, TheDefaultHookRunsTheHostsCleanUpBeforeExit) {
    server.publish("0.2.0", "#!/nonexistent/interpreter\n");
    bool cleaned = false;
    on_before_exit([&] { cleaned = true; });
    auto u = UpdaterBuilder(server.settings("0.1.0")).build();
    ASSERT_TRUE(u.has_value()) << u.error();
    auto c = u->check();
    ASSERT_TRUE(c && *c);
    EXPECT_FALSE(u->download_and_install(**c).has_value());
    EXPECT_TRUE(cleaned);
}

}  // namespace
}  // namespace parlova::host
