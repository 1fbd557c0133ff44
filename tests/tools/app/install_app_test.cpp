// The Linux install: `cmake --install` into a prefix of its own lays out the program folder with its
// sidecar links, the link in bin/, the menu entry and the icons; the self-extracting package made
// from that tree installs the same set; and the installed program starts and runs its sidecars from
// its own folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "app_session.h"
#include "support/file_text.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using parlova::testing::file_text;

namespace {

// The identifier names the menu entry's file, each icon's file and the entry's Icon value, so
// every check below that builds one of those names depends on this single string.
constexpr const char* kIdentifier = "com.kelvo.glimt";

// A fresh folder below the system's temporary folder for one test, removed with all it holds when
// the test ends, unless PARLOVA_KEEP_E2E is set so a failed run can be looked at afterwards.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X's inside the buffer and creates the folder; if that fails the
        // whole test binary aborts rather than going on with a folder that does not exist.
        std::string tmpl = (fs::temp_directory_path() / "parlova-install-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload of remove_all reports a failure instead of throwing it out of a
        // destructor.
        if (!std::getenv("PARLOVA_KEEP_E2E")) fs::remove_all(root_, ec);
    }
    const fs::path& path() const { return root_; }

private:
    fs::path root_;
};

// All output is thrown away; the result is the raw std::system status, which is 0 only when the
// shell reports success, so callers only ever compare it with 0.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Single quotes keep a path with spaces, such as the prefix below, as one shell word.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Every entry below root by its path: "dir", "link <target>" or "file <bytes>".
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // The iterator does not follow links to folders by default, so a link is recorded as a link
    // and the folder it names is not walked a second time.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Keys are relative to root, for example "bin/parlova", so two trees under different roots
        // compare entry by entry.
        const auto rel = it->path().lexically_relative(root).string();
        // The link test comes first because is_directory and file_size follow links; files are
        // compared by size only, not by content.
        if (it->is_symlink())
            tree[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[rel] = "dir";
        else
            tree[rel] = "file " + std::to_string(fs::file_size(it->path()));
    }
    return tree;
}

// The key=value lines of a desktop entry.
std::map<std::string, std::string> entry_of(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    return keys;
}

// Width and height from a PNG's header, or 0 x 0 when it is not one.
std::pair<unsigned, unsigned> png_size(const fs::path& file) {
    const std::string bytes = file_text(file);
    // Eight bytes of PNG signature, then the IHDR chunk's length and type, put the width at offset
    // 16 and the height at 20, so fewer than 24 bytes cannot hold both.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        unsigned v = 0;
        // Big-endian: the bytes 00 00 01 00 give 256.
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

void expect_menu_entry(const fs::path& file, const fs::path& prefix) {
    auto entry = entry_of(file);
    EXPECT_EQ(entry["Type"], "Application") << file;
    EXPECT_EQ(entry["Name"], "Parlova") << file;
    EXPECT_EQ(entry["Icon"], kIdentifier) << file;
    // Exec must be the bin link below the given prefix inside double quotes, so a prefix with a
    // space stays one argument.
    EXPECT_EQ(entry["Exec"], "\"" + (prefix / "bin/parlova").string() + "\"") << file;
}

}  // namespace

TEST(LinuxInstall, LaysOutTheProgramItsSidecarsTheMenuEntryAndTheIcons) {
    TempDir dir;
    const fs::path prefix = dir.path() / "a prefix";  // a space, as in a user's own folder names
    // ASSERT stops the test here, so the checks below never run against a prefix that is empty or
    // half-filled.
    ASSERT_EQ(run(quoted(PARLOVA_CMAKE_COMMAND) + " --install " + quoted(PARLOVA_BINARY_DIR) + " --prefix " +
                  quoted(prefix)),
              0);

    EXPECT_TRUE(fs::is_symlink(prefix / "bin/parlova"));
    // canonical resolves links on both sides, so this holds whether the bin link names its target
    // by a relative or an absolute path.
    EXPECT_EQ(fs::canonical(prefix / "bin/parlova"), fs::canonical(prefix / "lib/parlova/parlova"));
    for (const char* sidecar : {"yt-dlp", "ffmpeg"}) {
        const fs::path link = prefix / "lib/parlova" / sidecar;
        EXPECT_TRUE(fs::is_symlink(link)) << sidecar;
        // access follows the link, so it fails both for a dangling link and for a target that
        // cannot be run.
        EXPECT_EQ(::access(link.c_str(), X_OK), 0) << sidecar << " does not lead to a program";
    }
    expect_menu_entry(prefix / "share/applications" / (std::string(kIdentifier) + ".desktop"), prefix);
    for (unsigned size : {16u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
        const auto name = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(png_size(prefix / "share/icons/hicolor" / name / "apps" / (std::string(kIdentifier) + ".png")),
                  std::make_pair(size, size))
            << name;
    }

    // The package made from this tree installs the same set, its menu entry naming the new place.
    const fs::path key = dir.path() / "keys" / "release.key";
    fs::create_directories(key.parent_path());
    // -W makes a key pair without a password, so the release script can sign without asking for
    // one.
    ASSERT_EQ(run("minisign -G -W -p " + quoted(dir.path() / "keys/release.pub") + " -s " + quoted(key)), 0);
    // The version chosen here names the package run below; the base URL is only written into the
    // release and is never fetched.
    ASSERT_EQ(run(quoted(PARLOVA_SOURCE_DIR "/tools/make-release.sh") + " --version 0.2.0 --app-dir " + quoted(prefix) +
                  " --secret-key " + quoted(key) + " --base-url https://updates.invalid/0.2.0 --out " +
                  quoted(dir.path() / "dist")),
              0);
    const fs::path home = dir.path() / "home";
    const fs::path installed = home / "opt" / "par lova";
    fs::create_directories(home);
    // env -i leaves only PATH and HOME, so the menu entry and icons land below this test's home;
    // echo y answers the package's question.
    ASSERT_EQ(run("echo y | env -i PATH=/usr/bin:/bin HOME=" + quoted(home) + " " +
                  quoted(dir.path() / "dist/parlova-0.2.0-installer") + " --prefix " + quoted(installed)),
              0);
    // Equal trees mean the same folders, the same link targets and the same file sizes, as tree_of
    // records them.
    EXPECT_EQ(tree_of(installed), tree_of(prefix));
    expect_menu_entry(home / ".local/share/applications" / (std::string(kIdentifier) + ".desktop"), installed);
    for (unsigned size : {16u, 256u, 512u}) {
        const auto name = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(png_size(home / ".local/share/icons/hicolor" / name / "apps" / (std::string(kIdentifier) + ".png")),
                  std::make_pair(size, size))
            << name;
    }
}

TEST(LinuxInstall, RefusesAPrefixWithALineBreakOrAnotherControlCharacterInstallingNothing) {
    TempDir dir;
    // Each name holds one control character, among them one at the end of the name.
    for (const char* name : {"a\nprefix", "a\rprefix", "a\x1bprefix", "prefix\x7f"}) {
        const fs::path prefix = dir.path() / "opt" / name;
        EXPECT_NE(run(quoted(PARLOVA_CMAKE_COMMAND) + " --install " + quoted(PARLOVA_BINARY_DIR) + " --prefix " +
                      quoted(prefix)),
                  0);
        // Not even an empty opt folder may be left, so the refusal must come before any folder is
        // made.
        EXPECT_FALSE(fs::exists(dir.path() / "opt")) << "something was installed below " << prefix;
    }
}

TEST(LinuxInstall, TheInstalledProgramStartsAndRunsTheSidecarsBesideItself) {
    TempDir dir;
    const fs::path prefix = dir.path() / "prefix";
    ASSERT_EQ(run(quoted(PARLOVA_CMAKE_COMMAND) + " --install " + quoted(PARLOVA_BINARY_DIR) + " --prefix " +
                  quoted(prefix)),
              0);
    // A yt-dlp that says where it was started from and what it was given, in place of the link.
    const fs::path app_dir = prefix / "lib/parlova";
    const fs::path said = dir.path() / "yt-dlp-was-run";
    // The link is removed first; writing through it would overwrite the program it points to.
    fs::remove(app_dir / "yt-dlp");
    // The script answers --version at once; otherwise it writes $0 and its arguments one per line
    // to a .part file and renames it, so the wait below never reads a half-written list, then
    // exits 1.
    std::ofstream(app_dir / "yt-dlp") << "#!/bin/sh\n[ \"$1\" = --version ] && { echo 2024.01.01; exit 0; }\n"
                                      << "printf '%s\\n' \"$0\" \"$@\" > '" << said.string() << ".part'\n"
                                      << "mv '" << said.string() << ".part' '" << said.string() << "'\nexit 1\n";
    // owner_all replaces the permissions so the new script can be run.
    fs::permissions(app_dir / "yt-dlp", fs::perms::owner_all);

    parlova::testing::AppSession app({.binary = prefix / "bin/parlova", .in_place = true});
    app.start();
    auto answer = app.invoke("download", R"({"url":"https://www.youtube.com/watch?v=Lo0pBackVid"})");
    ASSERT_TRUE(answer.ok) << answer.error;
    parlova::testing::wait_until([&] { return fs::exists(said); });
    const std::string args = file_text(said);
    // The first line is $0, the path the program used to start yt-dlp: the file beside the
    // installed program.
    EXPECT_EQ(args.substr(0, args.find('\n')), (app_dir / "yt-dlp").string()) << app.output();
    // Matching whole lines makes the argument after --ffmpeg-location exactly the ffmpeg in the
    // same folder.
    EXPECT_NE(args.find("--ffmpeg-location\n" + (app_dir / "ffmpeg").string() + "\n"), std::string::npos) << args;
    app.stop();

    // Checked after stop, when the log holds everything the run wrote.
    EXPECT_NE(file_text(app.log_dir() / "parlova.log").find("Parlova 0.1.0 starting"), std::string::npos);
}
