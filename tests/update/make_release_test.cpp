// tools/make-release.sh: the release it makes is one the facility accepts, and its Linux package
// installs the program folder and starts it when run the way the facility runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <thread>

#include "host/minisign.h"
#include "host/updater.h"
#include "release_server.h"
#include "support/file_text.h"
#include "support/wait.h"

namespace parlova::host {
namespace {

namespace fs = std::filesystem;
using parlova::testing::file_text;
using test::write_text;

// Each test gets a release server and, in its root, a small tree shaped like the one `cmake
// --install` lays out, whose program is a shell script that records that it started.
class MakeRelease : public ::testing::Test {
protected:
    void SetUp() override {
        // The tree `cmake --install` lays out, with a stand-in program.
        app = server.root() / "app";
        fs::create_directories(app / "lib/parlova");
        fs::create_directories(app / "bin");
        fs::create_directories(app / "share/applications");
        fs::create_directories(app / "share/icons/hicolor/16x16/apps");
        write_text(app / "lib/parlova/parlova",
                   "#!/bin/sh\necho \"new program started $*\" > '" + started().string() + "'\n", true);
        write_text(app / "lib/parlova/yt-dlp", "sidecar", true);
        // A relative link, so it still leads to the program once the tree sits in another folder.
        fs::create_symlink("../lib/parlova/parlova", app / "bin/parlova");
        write_text(app / "share/applications/com.kelvo.glimt.desktop",
                   "[Desktop Entry]\nType=Application\nName=Parlova\nExec=\"/staging/bin/parlova\"\nIcon=com.kelvo.glimt\n");
        write_text(app / "share/icons/hicolor/16x16/apps/com.kelvo.glimt.png", "png 16");
    }
    // The script writes into the server's served folder, so what it makes is exactly what the
    // updater downloads; more is appended unquoted, so callers pass options already quoted.
    std::string command(const std::string& version, const fs::path& key, const std::string& more = "") const {
        return fmt::format("'{}/tools/make-release.sh' --version '{}' --app-dir '{}' --secret-key '{}' "
                           "--base-url '{}' --out '{}' --notes 'test' {} >/dev/null 2>&1",
                           PARLOVA_SOURCE_DIR, version, app.string(), key.string(), server.url(""),
                           server.served().string(), more);
    }
    fs::path started() const { return server.root() / "started"; }

    test::ReleaseServer server;
    fs::path app;
};

TEST_F(MakeRelease, MakesASignedReleaseThatInstallsAndStartsTheProgram) {
    test::run_ok(command("0.2.0", server.key().secret_file));
    Json manifest = Json::parse(file_text(server.served() / "latest.json"));
    EXPECT_EQ(manifest["version"], "0.2.0");
    EXPECT_EQ(manifest["notes"], "test");

    // Settings for version 0.1.0, so the 0.2.0 release counts as newer.
    auto updater = UpdaterBuilder(server.settings("0.1.0")).build();
    ASSERT_TRUE(updater.has_value()) << updater.error();
    auto found = updater->check();
    // check gives an expected optional: the call must succeed and must also find an update.
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    EXPECT_EQ((*found)->url, server.url("parlova-0.2.0-installer"));

    // A home with spaces in its path, and an older version installed in it.
    fs::path home = server.root() / "a home";
    // The old version is a single file named parlova at the default folder, so any part of it left
    // behind would show.
    fs::create_directories(home / ".local/opt/parlova");
    write_text(home / ".local/opt/parlova/parlova", "old version", true);
    Update update = **found;
    // The fast style forks without starting the binary again, so the child keeps this fixture's
    // running server and its folders.
    GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this fixture's server and folders
    // The child must exit with code 0; if download_and_install returns, the child prints what it
    // returned and exits with 3, which fails the check.
    EXPECT_EXIT(
        {
            ::setenv("HOME", home.c_str(), 1);  // the installer's default folder lies below it
            ::unsetenv("XDG_DATA_HOME");        // and so does the menu's folder
            ::setenv("TMPDIR", server.root().c_str(), 1);
            auto r = updater->download_and_install(update);
            std::fprintf(stderr, "returned: %s\n", r ? "success" : r.error().c_str());
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    // The new program was started with no arguments, so its line ends with a space.
    EXPECT_TRUE(parlova::testing::wait_until([&] { return fs::exists(started()); }));
    EXPECT_EQ(file_text(started()), "new program started \n");
    auto installed = home / ".local/opt/parlova";
    // file_text follows the bin link, so this reads the program the link leads to.
    EXPECT_EQ(file_text(installed / "bin/parlova"), file_text(app / "lib/parlova/parlova"));
    EXPECT_EQ(file_text(installed / "lib/parlova/yt-dlp"), "sidecar");
    EXPECT_FALSE(fs::exists(installed / "parlova"));  // the old version's folder went as a whole
    // The menu finds the entry and its icon in the user's data folder; the entry starts the program
    // where it was installed.
    EXPECT_EQ(file_text(home / ".local/share/applications/com.kelvo.glimt.desktop"),
              "[Desktop Entry]\nType=Application\nName=Parlova\nExec=\"" + (installed / "bin/parlova").string() +
                  "\"\nIcon=com.kelvo.glimt\n");
    EXPECT_EQ(file_text(home / ".local/share/icons/hicolor/16x16/apps/com.kelvo.glimt.png"), "png 16");
    // Only the installation is left: no staging or old folders beside it.
    size_t entries = std::distance(fs::directory_iterator(home / ".local/opt"), fs::directory_iterator());
    EXPECT_EQ(entries, 1u);
}

// Runs the package as a learner would, answering yes; gives its exit status.
int install_by_hand(const fs::path& package, const fs::path& home, const std::string& prefix) {
    // env -i leaves only PATH and HOME; echo y answers the package's question.
    const std::string cmd = "echo y | env -i PATH=/usr/bin:/bin HOME='" + home.string() + "' '" + package.string() +
                            "' --prefix '" + prefix + "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

// Sorted, so the comparisons below do not depend on the order the folder is read in.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(MakeRelease, ThePackageRefusesAnInstallFolderWithAControlCharacter) {
    test::run_ok(command("0.2.0", server.key().secret_file));
    fs::path home = server.root() / "home";
    fs::create_directories(home);
    // Each name holds a control character, one of them only at the end.
    for (const char* name : {"par\nlova", "par\rlova", "par\tlova", "parlova\x7f", "parlova\n"}) {
        fs::path prefix = home / "opt" / name;
        EXPECT_NE(install_by_hand(server.served() / "parlova-0.2.0-installer", home, prefix.string()), 0);
        // opt must not exist at all, and the menu folder neither, so nothing was written for any
        // name.
        EXPECT_FALSE(fs::exists(home / "opt")) << "something was installed for " << prefix;
        EXPECT_FALSE(fs::exists(home / ".local/share/applications")) << prefix;
    }
}

TEST_F(MakeRelease, ThePackageRemovesWhatAnEarlierRunLeftWhenStoppedPartWay) {
    test::run_ok(command("0.2.0", server.key().secret_file));
    fs::path home = server.root() / "home";
    fs::path opt = home / "opt";
    fs::path apps = home / ".local/share/applications";
    fs::path icons = home / ".local/share/icons/hicolor/16x16/apps";
    for (const auto& d : {opt, apps, icons}) fs::create_directories(d);
    auto folder = [](const fs::path& p) {
        fs::create_directories(p / "lib/parlova");
        write_text(p / "lib/parlova/parlova", "half unpacked");
    };
    // Left by kills: staging and old folders beside the installation, temporary menu files.
    folder(opt / "parlova.new.Ab12Cd");
    folder(opt / "parlova.new.zz9900");
    folder(opt / "parlova.old.4242");
    write_text(apps / "com.kelvo.glimt.desktop.new.4242", "[Desktop Entry]\n");
    write_text(icons / "com.kelvo.glimt.png.new.77", "png");
    // Not names it gives: left alone.
    folder(opt / "parlova.new.keep");
    folder(opt / "parlova.newer");
    folder(opt / "parlova.old.x1");
    folder(opt / "other.new.Ab12Cd");
    write_text(apps / "other.desktop.new.4242", "mine");
    write_text(apps / "com.kelvo.glimt.desktop.new.mine", "mine");
    fs::create_directories(server.root() / "elsewhere/lib");
    // A link shaped like a staging folder must stay, and the folder it leads to must not be
    // emptied.
    fs::create_directory_symlink(server.root() / "elsewhere", opt / "parlova.new.L1nk00");

    ASSERT_EQ(install_by_hand(server.served() / "parlova-0.2.0-installer", home, (opt / "parlova").string()), 0);
    EXPECT_EQ(names_in(opt), (std::vector<std::string>{"other.new.Ab12Cd", "parlova", "parlova.new.L1nk00",
                                                        "parlova.new.keep", "parlova.newer", "parlova.old.x1"}));
    EXPECT_TRUE(fs::exists(server.root() / "elsewhere/lib"));
    EXPECT_EQ(names_in(apps), (std::vector<std::string>{"com.kelvo.glimt.desktop", "com.kelvo.glimt.desktop.new.mine",
                                                         "other.desktop.new.4242"}));
    EXPECT_EQ(names_in(icons), std::vector<std::string>{"com.kelvo.glimt.png"});
}

// The Windows program and the sidecars as stand-ins: the installer only carries them.
void put_windows_files(const fs::path& app_dir, const fs::path& sidecars) {
    fs::create_directories(app_dir);
    fs::create_directories(sidecars);
    write_text(app_dir / "parlova.exe", "MZ stand-in program");
    write_text(app_dir / "WebView2Loader.dll", "MZ stand-in loader");
    write_text(sidecars / "yt-dlp.exe", "MZ stand-in yt-dlp");
    write_text(sidecars / "ffmpeg.exe", "MZ stand-in ffmpeg");
}

TEST_F(MakeRelease, MakesASignedWindowsInstallerWithItsManifestEntryBesideTheLinuxOne) {
    const fs::path win = server.root() / "windows", sidecars = server.root() / "sidecars";
    put_windows_files(win, sidecars);
    test::run_ok(command("0.2.0", server.key().secret_file,
                         "--windows-app-dir '" + win.string() + "' --windows-sidecars '" + sidecars.string() + "'"));
    const std::string name = "Parlova_0.2.0_x64-setup.exe";
    const fs::path installer = server.served() / name;
    // The installer file itself must start with MZ.
    EXPECT_EQ(file_text(installer).substr(0, 2), "MZ");

    // A Windows client of this release finds the installer, and the signature is the facility's kind:
    // prehashed, made by the release key, naming the version and the installer's own file.
    auto settings = server.settings("0.1.0");
    // The Windows target makes check read that platform's entry in the manifest.
    settings.target = "windows-x86_64";
    auto found = UpdaterBuilder(settings).build()->check();
    ASSERT_TRUE(found && *found) << (found ? "no update" : found.error());
    EXPECT_EQ((*found)->url, server.url(name));
    auto sig = minisign::parse_signature((*found)->signature);
    ASSERT_TRUE(sig.has_value()) << sig.error();
    EXPECT_TRUE(sig->prehashed);
    // The trusted comment must hold the tab-separated file and version fields.
    EXPECT_NE(sig->trusted_comment.find("\tfile:" + name + "\tversion:0.2.0"), std::string::npos) << sig->trusted_comment;
    // Verified against the public key in the settings, so the signature is shown to come from the
    // release key.
    auto verified = minisign::verify_file(*minisign::parse_public_key(settings.pubkey), *sig, installer);
    EXPECT_TRUE(verified.has_value()) << verified.error();

    // And the Linux entry stays as it was.
    Json manifest = Json::parse(file_text(server.served() / "latest.json"));
    EXPECT_EQ(manifest["platforms"]["linux-x86_64"]["url"], server.url("parlova-0.2.0-installer"));
}

TEST_F(MakeRelease, RefusesAWindowsInstallerWithoutItsSidecarsOrItsProgram) {
    const fs::path win = server.root() / "windows", sidecars = server.root() / "sidecars";
    // Each turn removes one required file and expects the script to fail without writing a
    // manifest; put_windows_files writes the removed file again at the start of the next turn.
    for (const fs::path missing : {sidecars / "ffmpeg.exe", sidecars / "yt-dlp.exe", win / "WebView2Loader.dll", win / "parlova.exe"}) {
        put_windows_files(win, sidecars);
        fs::remove(missing);
        EXPECT_NE(std::system(command("0.2.0", server.key().secret_file,
                                      "--windows-app-dir '" + win.string() + "' --windows-sidecars '" + sidecars.string() + "'")
                                  .c_str()),
                  0)
            << missing;
        EXPECT_FALSE(fs::exists(server.served() / "latest.json")) << missing;
    }
    put_windows_files(win, sidecars);
    // With all files present, --windows-app-dir alone, without --windows-sidecars, is refused too.
    EXPECT_NE(std::system(command("0.2.0", server.key().secret_file, "--windows-app-dir '" + win.string() + "'").c_str()), 0);
}

TEST_F(MakeRelease, RefusesAMalformedVersionAndAKeyInsideTheRepository) {
    // The version has only two parts.
    EXPECT_NE(std::system(command("0.2", server.key().secret_file).c_str()), 0);
    // The build folder lies inside the repository.
    fs::path inside = fs::path(PARLOVA_BINARY_DIR) / "make-release-test.key";
    // overwrite_existing keeps a key left by an earlier run from making the copy throw.
    fs::copy_file(server.key().secret_file, inside, fs::copy_options::overwrite_existing);
    EXPECT_NE(std::system(command("0.2.0", inside).c_str()), 0);
    fs::remove(inside);
    // Neither refusal wrote a manifest.
    EXPECT_FALSE(fs::exists(server.served() / "latest.json"));
}

}  // namespace
}  // namespace parlova::host
