// The Windows files of the platform layer, run under wine: known folders, the long-path rule, the
// kill-on-close job, the sidecar forms and the update package form.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "download/library.h"
#include "download/ytdlp.h"
#include "host/child_process.h"
#include "host/files.h"
#include "host/log.h"
#include "host/paths.h"
#include "host/updater.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace parlova;

namespace {

// Makes a fresh folder under the system temporary path for one test, named after the test and this
// process id, so runs in parallel never share it. For example, "list" in process 4242 gives
// "<temp>\parlova-list-4242".
fs::path temp_folder(const std::string& name) {
    wchar_t buf[MAX_PATH];
    ::GetTempPathW(MAX_PATH, buf);
    fs::path p = fs::path(buf) / ("parlova-" + name + "-" + std::to_string(::GetCurrentProcessId()));
    // Anything an earlier run with the same process id left is removed first, so counts such as
    // the two entries the listing test expects are not thrown off.
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// Asks for SYNCHRONIZE only, which is enough to wait on the process. A zero-timeout wait gives
// WAIT_TIMEOUT while the process still runs. A process id that cannot be opened at all counts as
// not alive.
bool process_alive(int pid) {
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    bool alive = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return alive;
}

}  // namespace

TEST(WindowsPaths, TheLibraryIsTheVideosKnownFolderJoinedWithParlova) {
    auto videos = host::videos_dir();
    ASSERT_TRUE(videos) << videos.error();
    auto library = download::library_dir();
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ(*library, *videos / "Parlova");
    EXPECT_TRUE(videos->is_absolute());
}

// The data folder and the log folder both end in the same identifier, but they sit under different
// roots: the grandparent of the log folder is not the parent of the data folder.
TEST(WindowsPaths, AppFoldersSitUnderRoamingAndLocalDataWithTheIdentifier) {
    auto data = host::app_data_dir();
    auto logs = host::app_log_dir();
    ASSERT_TRUE(data && logs);
    EXPECT_EQ(data->filename(), "com.kelvo.glimt");
    EXPECT_EQ(logs->filename(), "logs");
    EXPECT_EQ(logs->parent_path().filename(), "com.kelvo.glimt");
    EXPECT_NE(data->parent_path(), logs->parent_path().parent_path());  // roaming versus local
}

// Covers four cases: a local "\\?\" prefix is dropped, the "\\?\UNC\" form is kept whole, a bare
// prefix becomes empty, and a path with no prefix is unchanged.
TEST(WindowsPaths, ShownPathsDropTheLocalLongPathPrefixButKeepTheNetworkOne) {
    struct Case {
        const wchar_t* in;
        const char* out;
    } cases[] = {
        {LR"(\\?\C:\Users\kelvo\Videos\Parlova\abc\abc.mp4)", R"(C:\Users\kelvo\Videos\Parlova\abc\abc.mp4)"},
        {LR"(\\?\UNC\server\share\Parlova\abc.mp4)", R"(\\?\UNC\server\share\Parlova\abc.mp4)"},
        {LR"(\\?\)", ""},
        {LR"(D:\plain\path.mp4)", R"(D:\plain\path.mp4)"},
    };
    for (const auto& c : cases) EXPECT_EQ(host::display_path(fs::path(c.in)), c.out);
}

TEST(WindowsPaths, SidecarsAreExeFilesBesideTheProgram) {
    // Both sidecars get ".exe" added and are looked for in the program's own folder, not on PATH.
    EXPECT_EQ(host::sidecar_path("yt-dlp"), host::executable_dir() / "yt-dlp.exe");
    EXPECT_EQ(download::ffmpeg_path(), host::executable_dir() / "ffmpeg.exe");
}

TEST(WindowsPaths, TheListingReportsFileTimesAndSizesFromTheSearch) {
    auto dir = temp_folder("list");
    { std::ofstream(dir / "a.bin", std::ios::binary) << "12345"; }
    fs::create_directory(dir / "sub");
    // Expects exactly the one file and the one folder, so the listing reports no "." or ".."
    // entries.
    auto entries = host::list_dir(dir);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 2u);
    for (const auto& e : *entries) {
        EXPECT_GT(e.last_write_time, 116444736000000000LL);  // after 1970 in 100 ns units since 1601
        // The file holds "12345", so its size must be 5 bytes.
        if (e.name == "a.bin") EXPECT_EQ(e.size, 5u);
        if (e.name == "sub") EXPECT_TRUE(e.is_dir);
    }
    fs::remove_all(dir);
}

TEST(YtdlpArgs, OutputTemplatesUseBackslashes) {
    fs::path library = LR"(C:\Users\kelvo\Videos\Parlova)";
    // The ffmpeg path has a space in it on purpose, and the URL has a query.
    auto args = download::ytdlp_args("https://example.invalid/watch?v=abcdefghijk", library,
                                     LR"(C:\Program Files\Parlova\ffmpeg.exe)");
    bool found = false;
    for (const auto& a : args) {
        // Checks only the argument that carries the output template; `found` makes sure such an
        // argument exists.
        if (a.find("%(id)s.%(ext)s") != std::string::npos) {
            EXPECT_EQ(a, R"(C:\Users\kelvo\Videos\Parlova\%(id)s\%(id)s.%(ext)s)");
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // The address must be the last argument.
    EXPECT_EQ(args.back(), "https://example.invalid/watch?v=abcdefghijk");
}

TEST(WholeFiles, WritingReplacesTheOldFileAndAppendingAddsWholeLines) {
    auto dir = temp_folder("files");
    ASSERT_TRUE(host::write_file_whole(dir / "meta.json", "old"));
    // A temporary file a killed writer left behind goes with the next write.
    { std::ofstream(dir / ".meta.json.00000000deadbeef.tmp") << "half"; }
    ASSERT_TRUE(host::write_file_whole(dir / "meta.json", "new"));
    EXPECT_EQ(host::read_file(dir / "meta.json", 100).value_or("?"), "new");
    // After the second write only meta.json is left. The stray temporary file was removed, and the
    // write kept no temporary file of its own.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // The second argument is a size limit: "new" is 3 bytes, so a limit of 2 gives TooLarge. A
    // file that does not exist gives Missing.
    EXPECT_EQ(host::read_file(dir / "meta.json", 2).error().kind, host::ReadError::Kind::TooLarge);
    EXPECT_EQ(host::read_file(dir / "none.json", 2).error().kind, host::ReadError::Kind::Missing);
    ASSERT_TRUE(host::append_lines(dir / "h.jsonl", "a\n"));
    { std::ofstream(dir / "h.jsonl", std::ios::app) << "broken"; }
    ASSERT_TRUE(host::append_lines(dir / "h.jsonl", "b\n"));
    // append_lines starts its text on a new line when the file does not end in one, so "broken"
    // stays a line of its own and "b" is not glued to it.
    EXPECT_EQ(host::read_file(dir / "h.jsonl", 100).value_or("?"), "a\nbroken\nb\n");
    // Writing into a folder that does not exist fails; the missing folder is not created.
    EXPECT_FALSE(host::write_file_whole(dir / "missing" / "x", "y"));
    fs::remove_all(dir);
}

// A downloaded installer goes into a folder made for that one download, under a name the release
// fixes, and into a file that did not exist before: one planted there in advance is never taken.
TEST(UpdatePackage, IsANewSetupFileInAFolderOfItsOwn) {
    EXPECT_EQ(host::detail::package_file_name("0.2.0"), "Parlova-0.2.0-setup.exe");
    EXPECT_EQ(host::detail::updater_target(), "windows-x86_64");

    // Two calls must give two different folders, each existing and empty.
    auto first = host::detail::make_download_dir();
    ASSERT_TRUE(first) << first.error();
    auto second = host::detail::make_download_dir();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(first->path, second->path);
    EXPECT_TRUE(fs::is_directory(first->path));
    EXPECT_TRUE(fs::is_empty(first->path));

    const fs::path package = first->path / host::detail::package_file_name("0.2.0");
    auto out = host::detail::create_package_file(package);
    ASSERT_TRUE(out) << out.error();
    std::fputs("MZ", *out);
    std::fclose(*out);
    EXPECT_EQ(host::read_file(package, 100).value_or("?"), "MZ");
    // A second create on the same path fails and leaves the first contents ("MZ") untouched.
    EXPECT_FALSE(host::detail::create_package_file(package));
    EXPECT_EQ(host::read_file(package, 100).value_or("?"), "MZ");

    for (auto* f : {&*first, &*second}) {
        // Each folder is released before it is removed.
        host::detail::release_download_dir(*f);
        fs::remove_all(f->path);
    }
}

// What earlier downloads left in the temporary folder goes at the next start, unless a download
// still holds its folder; folders of other names and links are left alone.
TEST(UpdatePackage, EarlierDownloadsThatNoOneHoldsAreRemoved) {
    const fs::path temp = fs::temp_directory_path();
    // Puts a setup file into a named folder directly under the temporary path, as an earlier run
    // would have left it.
    auto put = [&](const std::wstring& name) {
        fs::create_directories(temp / name);
        std::ofstream(temp / name / L"Parlova-0.2.0-setup.exe") << "MZ";
        return temp / name;
    };
    // Only this name has the form the sweep removes. "-notes" and "parlova-updates-" are near
    // misses that must survive.
    const fs::path left = put(L"parlova-update-1234-5678-0");
    const fs::path other = put(L"parlova-update-notes");
    const fs::path unrelated = put(L"parlova-updates-1");
    // This folder stays held during the first sweep, so its file must survive. After
    // release_download_dir, the second sweep removes the whole folder.
    auto held = host::detail::make_download_dir();
    ASSERT_TRUE(held) << held.error();
    std::ofstream(held->path / L"Parlova-0.2.0-setup.exe") << "in flight";

    host::detail::remove_unheld_download_dirs();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(other / L"Parlova-0.2.0-setup.exe"));
    EXPECT_TRUE(fs::exists(unrelated / L"Parlova-0.2.0-setup.exe"));
    EXPECT_TRUE(fs::exists(held->path / L"Parlova-0.2.0-setup.exe"));

    host::detail::release_download_dir(*held);
    host::detail::remove_unheld_download_dirs();
    EXPECT_FALSE(fs::exists(held->path));
    fs::remove_all(other);
    fs::remove_all(unrelated);
}

TEST(ChildProcess, ReportsLinesAndTheExitCodeWithoutAConsole) {
    // cmd prints "one" to stdout and "two" to stderr, then exits with 3.
    auto child = host::spawn_program(LR"(C:\windows\system32\cmd.exe)", {.args = {"/c", "echo one&& echo two 1>&2&& exit 3"}});
    ASSERT_TRUE(child) << child.error();
    std::vector<std::string> out, err;
    std::optional<int> code;
    // next() gives events until the child has ended and its output is drained. The Terminated
    // event carries the exit code.
    while (auto e = child->next()) {
        if (e->kind == host::ChildEvent::Kind::Stdout) out.push_back(e->line);
        if (e->kind == host::ChildEvent::Kind::Stderr) err.push_back(e->line);
        if (e->kind == host::ChildEvent::Kind::Terminated) code = e->exit_code;
    }
    ASSERT_EQ(out.size(), 1u);
    // Only the first three characters are compared, so characters cmd adds after the word do not
    // matter, such as the space before "1>&2".
    EXPECT_EQ(out[0].substr(0, 3), "one");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_EQ(err[0].substr(0, 3), "two");
    EXPECT_EQ(code, 3);
}

TEST(KillJob, AChildInTheJobEndsWhenTheProgramThatBoundItEnds) {
    auto dir = temp_folder("job");
    fs::path pid_file = dir / "pid.txt";
    // JOB_CHILD names the job_child program built beside this test.
    fs::path probe = host::executable_dir() / JOB_CHILD;
    auto parent = host::spawn_program(probe, {.args = {"parent", pid_file.string()}});
    ASSERT_TRUE(parent) << parent.error();
    // Draining every event waits for the parent to end, and the parent writes the pid file before
    // it ends.
    while (parent->next()) {
    }
    auto text = host::read_file(pid_file, 100);
    ASSERT_TRUE(text);
    int pid = std::stoi(*text);
    bool gone = false;
    // Polls up to 100 times at 50 ms, about five seconds, for the job to end the child.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = !process_alive(pid);
        if (!gone) ::Sleep(50);
    }
    EXPECT_TRUE(gone) << "the child outlived the program that bound it";
    fs::remove_all(dir);
}

TEST(KillJob, BindingAProcessThatIsGoneOnlyWarns) {
    auto dir = temp_folder("warn");
    auto out = log::Output::open_file(dir / "log.txt", true);
    ASSERT_TRUE(out);
    // Any logger an earlier test installed is cleared first, so only this test's output goes to
    // the file.
    log::reset_for_tests();
    log::install(log::Config{}, *out);
    download::bind_to_job(0x7ffffff0);
    auto text = host::read_file(dir / "log.txt", 1 << 20).value_or("");
    EXPECT_NE(text.find("WARN  glimt_lib::download] yt-dlp is not bound to the app: it may outlive a crash"),
              std::string::npos)
        << text;
    // The warning must be the only line written.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    log::reset_for_tests();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// host::restart(): the exit hooks run, then the same program starts again with the same arguments
// (the first process ends once the second is started).
TEST(Restart, RunsTheExitHooksThenStartsTheSameProgramWithTheSameArguments) {
    auto dir = temp_folder("restart");
    const fs::path journal = dir / "journal.txt";
    // "two words" is passed as one argument containing a space.
    auto first = host::spawn_program(host::executable_dir() / RESTART_PROBE, {.args = {journal.string(), "two words"}});
    ASSERT_TRUE(first) << first.error();
    while (first->next()) {
    }
    // The probe writes in text mode: its lines end in CR LF here.
    auto lines = [&] {
        auto text = host::read_file(journal, 1000).value_or("");
        std::erase(text, '\r');
        return text;
    };
    // The first process ends once the second has started, so draining its events is not enough.
    // The test waits until the second run has written its line.
    parlova::testing::wait_until([&] { return lines().find("second run") != std::string::npos; });
    const std::string text = lines();
    EXPECT_EQ(text, "hook ran\nsecond run two words\n");
    fs::remove_all(dir);
}
