#include "host/updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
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
    // Downloads go to a temporary folder of the test's own, so what they leave can be looked at.
    void SetUp() override {
        // The temporary variable is pointed at a folder under the server's root, which is fresh
        // for each test. temp_entries therefore sees only this test's downloads.
        fs::create_directories(temp());
        if (const char* t = std::getenv(kTempVariable)) saved_tmpdir = t;
        parlova::testing::set_env(kTempVariable, temp().string());
    }
    void TearDown() override {
        // The variable is restored to its value before the test, or removed if it had none.
        if (saved_tmpdir) parlova::testing::set_env(kTempVariable, *saved_tmpdir);
        else parlova::testing::unset_env(kTempVariable);
    }
#ifdef _WIN32
    static constexpr const char* kTempVariable = "TMP";  // what the system's temporary folder follows
#else
    static constexpr const char* kTempVariable = "TMPDIR";
#endif
    fs::path temp() const { return server.root() / "tmp"; }
    std::vector<std::string> temp_entries() const {
        std::vector<std::string> names;
        // directory_iterator yields entries in no set order, so the names are sorted before
        // comparing.
        for (const auto& e : fs::directory_iterator(temp())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::expected<Updater, std::string> updater(const std::string& running = "0.1.0") {
        auto settings = server.settings(running);
        // adjust is empty unless a test sets it, so by default the settings come straight from the
        // server.
        if (adjust) adjust(settings);
        return UpdaterBuilder(settings).on_before_exit([this] { write_text(hook_mark(), "ran"); }).build();
    }
    std::expected<std::optional<Update>, std::string> check(const std::string& running = "0.1.0") {
        auto u = updater(running);
        // A build failure is turned into the check's error, with "build: " in front, so callers
        // see one kind of result.
        if (!u) return std::unexpected("build: " + u.error());
        return u->check();
    }
    Update checked(const std::string& running = "0.1.0") {
        auto c = check(running);
        EXPECT_TRUE(c.has_value() && c->has_value()) << (c ? "no update" : c.error());
        // When no update is found, an empty Update is returned after the failure is recorded.
        return c && *c ? **c : Update{};
    }
    // An installer stand-in: records its arguments and whether the hook had run when it started.
    std::string stand_in() const {
        // The record gets one "arg:" line per argument, then "hook:ran" if the mark existed when
        // the script started. "folder:held" follows when flock, trying without waiting, exits with
        // its chosen code 9.
        auto rec = record().string();
        // The folder it runs from is still held (a clean-up elsewhere would pass it by) when the
        // lock cannot be had from outside.
        return "#!/bin/sh\n{ for a in \"$@\"; do echo \"arg:$a\"; done; [ -e '" + hook_mark().string() +
               "' ] && echo hook:ran; flock -n -E 9 \"$(dirname \"$0\")\" true; [ $? = 9 ] && echo folder:held; } > '" +
               rec + ".tmp' && mv '" + rec + ".tmp' '" + rec + "'\n";
    }
    fs::path record() const { return server.root() / "installer-record"; }
    fs::path hook_mark() const { return server.root() / "hook-ran"; }

    // Installs and expects a failure answered with this text, before anything was run.
    void expect_refused(const Update& update, const std::string& text) {
        auto u = updater();
        ASSERT_TRUE(u.has_value()) << u.error();
        // The same updater settings are used as in the check, so a refusal here comes from the
        // package or the signature, not from building.
        auto r = u->download_and_install(update);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), text);
        EXPECT_FALSE(fs::exists(hook_mark())) << "the hook ran for a refused update";
        EXPECT_FALSE(fs::exists(record())) << "a refused update was run";
        // An empty list means a refused download's folder was removed along with the file.
        EXPECT_EQ(temp_entries(), std::vector<std::string>{}) << "the refused download stayed";
    }
    // The package paths the server was asked for.
    std::vector<std::string> package_requests() const {
        std::vector<std::string> paths;
        for (const auto& line : server.requests()) {
            auto path = Json::parse(line)["path"].get<std::string>();
            // The manifest's own requests are left out, so what remains are the package downloads
            // only.
            if (path != "/latest.json") paths.push_back(path);
        }
        return paths;
    }

    test::ReleaseServer server;
    std::function<void(UpdaterSettings&)> adjust;
    std::optional<std::string> saved_tmpdir;
};

TEST_F(Facility, OffersOnlyAReleaseHigherThanTheRunningVersion) {
    struct Case {
        const char* remote;
        bool offered;
    } cases[] = {{"0.1.1", true}, {"0.2.0", true}, {"0.1.0", false}, {"0.0.9", false}, {"0.1.0-beta", false}};
    for (const auto& c : cases) {
        // Each pass overwrites latest.json with the remote version given for that case.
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
        // The signature offered is exactly the manifest's text for this target, and the whole
        // manifest comes back unchanged.
        EXPECT_EQ(u.signature, manifest["platforms"][detail::updater_target()]["signature"]);
        EXPECT_EQ(u.manifest, manifest);
    }
}

TEST_F(Facility, AManifestWithoutThisPlatformIsAnErrorOnlyWhenItsVersionIsNewer) {
    Json manifest = server.publish("0.2.0", stand_in());
    manifest["platforms"].erase(detail::updater_target());
    // The other platform gets a placeholder entry, so the manifest is well formed but has nothing
    // for this target.
    const std::string other = detail::updater_target() == "windows-x86_64" ? "linux-x86_64" : "windows-x86_64";
    manifest["platforms"][other] = {{"url", server.url("x.exe")}, {"signature", "x"}};
    server.write_manifest(manifest);
    auto r = check();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the update server offers version 0.2.0 but no package for " + detail::updater_target());

    // Once the version is not newer, the missing entry is no longer an error and the check finds
    // no update.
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
        // The body is written as is, not through write_manifest, so it can be text that is not
        // JSON at all.
        write_text(server.served() / "latest.json", c.body);
        auto r = check();
        ASSERT_FALSE(r.has_value()) << c.body;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(Facility, ServerFailuresAreErrorsWithAClearText) {
    // With nothing published, the server's 404 becomes the check's error.
    auto r = check();  // nothing published yet
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the update server answered HTTP 404 Not Found");

    // Without the test's certificate authority the loopback server is not trusted.
    server.publish("0.2.0", stand_in());
    auto settings = server.settings("0.1.0");
    // Without ca_file the test's authority is not given to the transfer.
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
    // Port 1 on loopback normally has no listener, so the connection is refused.
    settings.endpoint = "https://127.0.0.1:1/latest.json";
    auto refused = UpdaterBuilder(settings).build()->check();
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("cannot reach the update server: ")) << refused.error();
}

TEST_F(Facility, ARedirectToPlainHttpIsRefusedForTheManifestAndThePackage) {
    server.publish("0.2.0", stand_in());
    auto settings = server.settings("0.1.0");
    // The expected error shows that the transfer stops at the plain-http step instead of following
    // it.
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
    // Unchanged settings build, and each change below gives one specific build error.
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
    // The child must reach the installer's start. Exit code 0 comes from the process ending there,
    // while 3 means download_and_install returned.
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must share this fixture's server and folder
    EXPECT_EXIT(
        {
            auto r = updater()->download_and_install(update);
            std::fprintf(stderr, "returned: %s\n", r ? "success" : r.error().c_str());
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_TRUE(wait_for(record()));
    // The record shows three things: "--passive" was passed, the hook ran before the installer
    // started, and the download folder was still locked while it ran.
    EXPECT_EQ(file_text(record()), "arg:--passive\nhook:ran\nfolder:held\n");
}

TEST_F(Facility, APackageChangedByOneByteIsNeverRun) {
    server.publish("0.2.0", stand_in());
    Update update = checked();
    auto package = server.served() / "parlova-0.2.0-installer";
    auto bytes = file_text(package);
    bytes.back() ^= 1;
    write_text(package, bytes, true);
    // The signature from publish still covers the original bytes, so verification fails.
    expect_refused(update, "signature does not match the update's public key");
}

TEST_F(Facility, APackageSignedByAnotherKeyIsNeverRun) {
    server.publish("0.2.0", stand_in());
    Update update = checked();
    auto other = test::make_key_pair(server.root(), "other");
    // The signature comes from another key pair but states the right version, so only the key-id
    // check can refuse it.
    update.signature = test::sign(other, server.served() / "parlova-0.2.0-installer", "version:0.2.0");
    auto r = updater()->download_and_install(update);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("the update was signed with another key (key id ")) << r.error();
    EXPECT_FALSE(fs::exists(hook_mark()));
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(Facility, ASignatureMustStateTheVersionBeingInstalled) {
    // The signature says 0.3.0 while the manifest offers 0.2.0.
    server.publish("0.2.0", stand_in(), "0.3.0");
    expect_refused(checked(), "the update's signature was made for version 0.3.0, not for 0.2.0");

    Update update = checked();
    // This comment has a file field but no "version:" field.
    update.signature = test::sign(server.key(), server.served() / "parlova-0.2.0-installer", "timestamp:1\tfile:p");
    expect_refused(update, "the update's signature does not state the version it was made for (expected 0.2.0)");
}

TEST_F(Facility, TheSignatureMustNameTheFileChosenForThisPlatform) {
    server.publish("0.2.0", stand_in());
    const auto package = server.served() / "parlova-0.2.0-installer";
    struct Case {
        const char* comment;
        const char* error;
    } cases[] = {
        // Another platform's file, validly signed by the release owner.
        {"timestamp:1\tfile:Parlova-0.2.0-setup.exe\tversion:0.2.0",
         "the update's signature was made for the file Parlova-0.2.0-setup.exe, not for parlova-0.2.0-installer"},
        {"timestamp:1\tversion:0.2.0",
         "the update's signature does not name the file it was made for (expected parlova-0.2.0-installer)"},
        {"timestamp:1\tfilename:parlova-0.2.0-installer\tversion:0.2.0",
         "the update's signature does not name the file it was made for (expected parlova-0.2.0-installer)"},
        {"timestamp:1\tfile:parlova-0.2.0-installer.old\tversion:0.2.0",
         "the update's signature was made for the file parlova-0.2.0-installer.old, not for parlova-0.2.0-installer"},
    };
    for (const auto& c : cases) {
        Update update = checked();
        update.signature = test::sign(server.key(), package, c.comment);
        expect_refused(update, c.error);
    }
}

TEST_F(Facility, ALegacySignatureIsRefusedBeforeThePackageIsFetched) {
    server.publish("0.2.0", stand_in(), std::nullopt, /*legacy=*/true);
    // The signature is legacy, and the test also checks that no package request reached the
    // server, so the refusal comes before the download.
    expect_refused(checked(), "the update's signature is a legacy minisign signature; updates are accepted only with "
                              "prehashed signatures");
    EXPECT_EQ(package_requests(), std::vector<std::string>{});
}

TEST_F(Facility, AManifestOrAPackageAboveItsBoundIsRefusedAsItArrives) {
    // A package that gets as far as its start: so it passed the bound.
    const std::string unstartable = "#!/nonexistent/interpreter\n" + std::string(3000, '#') + "\n";
    Json manifest = server.publish("0.2.0", unstartable);
    // dump(2) gives the same text write_manifest served, so this is the exact size of latest.json.
    const auto manifest_size = manifest.dump(2).size();
    struct Case {
        std::uint64_t manifest_limit, package_limit;
        const char* outcome;
    } cases[] = {
#ifndef _WIN32  // there a file that is no program may still be opened by the shell
        {manifest_size, unstartable.size(), "cannot start the update's installer: No such file or directory"},
#endif
        {manifest_size - 1, unstartable.size(), "the update manifest is larger than {} bytes"},
        {manifest_size, unstartable.size() - 1, "the update is larger than {} bytes"},
        {manifest_size, 100, "the update is larger than {} bytes"},
    };
    for (const auto& c : cases) {
        fs::remove(hook_mark());
        // The lambda captures c by reference; it is only called by updater() within the same pass.
        adjust = [&](UpdaterSettings& s) {
            s.max_manifest_bytes = c.manifest_limit;
            s.max_package_bytes = c.package_limit;
        };
        auto u = updater();
        ASSERT_TRUE(u.has_value()) << u.error();
        auto found = u->check();
        std::string outcome;
        if (!found) {
            outcome = found.error();
        } else {
            ASSERT_TRUE(found->has_value());
            auto r = u->download_and_install(**found);
            ASSERT_FALSE(r.has_value());
            outcome = r.error();
        }
        // The expected text names whichever bound applies. For example, a package bound of 3,027
        // gives "the update is larger than 3027 bytes".
        auto limit = std::string_view(c.outcome).starts_with("the update manifest") ? c.manifest_limit : c.package_limit;
        EXPECT_EQ(outcome, fmt::format(fmt::runtime(c.outcome), limit));
        // The hook runs only when the package gets as far as being started, never for a refusal at
        // either bound.
        EXPECT_EQ(fs::exists(hook_mark()), outcome.starts_with("cannot start")) << outcome;
        // No download folder is left behind for any case, including a failed start.
        EXPECT_EQ(temp_entries(), std::vector<std::string>{}) << outcome;
    }
}

// The Windows names and hold are tested with that system's files (tests/host/windows).
#ifndef _WIN32
TEST_F(Facility, StartUpRemovesEarlierDownloadsOfOurNameThatNoOneHolds) {
    // Each folder holds a file, so removal must take away folders that are not empty.
    auto dir = [&](const std::string& name) {
        fs::create_directories(temp() / name);
        write_text(temp() / name / "parlova-0.2.0-installer", "left behind");
    };
    dir("parlova-update-Ab12Cd");  // a download's folder, left by a kill
    dir("parlova-update-zz99ZZ");
    dir("parlova-update-abc");      // not a name the download gives
    dir("parlova-update-Ab12Cd.keep");
    dir("parlova-updates");
    dir("notes");
    write_text(temp() / "parlova-update-F1le00", "a file, not a download's folder");
    // The relative name places "elsewhere" next to the temporary folder. The link below points at
    // it, and its file must survive the clean-up.
    dir("../elsewhere");
    fs::create_directory_symlink(server.root() / "elsewhere", temp() / "parlova-update-L1nk00");
    // A download in flight holds its folder.
    auto held = detail::make_download_dir();
    ASSERT_TRUE(held.has_value()) << held.error();
    write_text(held->path / "parlova-0.2.0-installer", "in flight");

    remove_update_leftovers();
    // Only the two folders named "parlova-update-" plus six letters or digits, not held and not
    // links, are expected to go. A file, a link, other names and the held folder all stay.
    std::vector<std::string> kept{"notes", "parlova-update-Ab12Cd.keep", "parlova-update-F1le00", "parlova-update-L1nk00",
                                  held->path.filename().string(), "parlova-update-abc", "parlova-updates"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(temp_entries(), kept);
    EXPECT_EQ(file_text(server.root() / "elsewhere/parlova-0.2.0-installer"), "left behind");
    EXPECT_EQ(file_text(held->path / "parlova-0.2.0-installer"), "in flight");

    // Once let go (the process that held it ended), it goes too.
    detail::release_download_dir(*held);
    // After the hold is released, a second pass removes that folder too.
    remove_update_leftovers();
    EXPECT_FALSE(fs::exists(held->path));
}
#endif

TEST_F(Facility, AMissingPackageIsAnErrorWithTheServersAnswer) {
    server.publish("0.2.0", stand_in());
    Update update = checked();
    fs::remove(server.served() / "parlova-0.2.0-installer");
    // The 404 comes from the package request, after a successful check.
    expect_refused(update, "the update server answered HTTP 404 Not Found");
}

TEST_F(Facility, AnInstallerThatCannotStartIsReportedAfterTheHookRan) {
    // Signed and verified, but not a program this system can start (on Linux its interpreter does
    // not exist; on Windows it is no executable at all).
    server.publish("0.2.0", "#!/nonexistent/interpreter\n");
    // The package verifies but cannot start, so the process does not end and the error comes back
    // to the caller.
    auto r = updater()->download_and_install(checked());
    ASSERT_FALSE(r.has_value());
#ifdef _WIN32
    EXPECT_TRUE(r.error().starts_with("cannot start the update's installer: ")) << r.error();
#else
    EXPECT_EQ(r.error(), "cannot start the update's installer: No such file or directory");
#endif
    // The hook has already run by the time the start fails.
    EXPECT_TRUE(fs::exists(hook_mark()));
}

TEST_F(Facility, TheDefaultHookRunsTheHostsCleanUpBeforeExit) {
    server.publish("0.2.0", "#!/nonexistent/interpreter\n");
    bool cleaned = false;
    on_before_exit([&] { cleaned = true; });
    // No on_before_exit is given to the builder, so the default hook runs. Because the installer
    // cannot start, the process lives on and cleaned can be checked.
    auto u = UpdaterBuilder(server.settings("0.1.0")).build();
    ASSERT_TRUE(u.has_value()) << u.error();
    auto c = u->check();
    ASSERT_TRUE(c && *c);
    EXPECT_FALSE(u->download_and_install(**c).has_value());
    EXPECT_TRUE(cleaned);
}

}  // namespace
}  // namespace parlova::host
