// The Windows installer built by tools/release/make-windows-installer.sh (with stand-ins for the
// program and its sidecars), run under wine: it installs into the user's programs folder without
// administrator rights, with a Start-menu entry and an uninstall entry; the uninstaller removes
// exactly that and leaves the learner's library, data and log; the passive mode asks nothing and
// starts the installed program.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/wait.h"
#include "support/windows/known_folder.h"

namespace fs = std::filesystem;

namespace {

using parlova::testing::file_text;
using parlova::testing::known_folder;

// Runs a program to its end; its exit code.
std::optional<DWORD> run(const fs::path& program, const std::wstring& args) {
    std::wstring line = L"\"" + program.wstring() + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return std::nullopt;
    ::WaitForSingleObject(pi.hProcess, 120'000);
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return code;
}

std::optional<std::wstring> uninstall_value(const wchar_t* name) {
    wchar_t buf[1024];
    DWORD size = sizeof buf;
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.kelvo.glimt", name,
                       RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buf);
}

const std::vector<std::wstring> kInstalled = {L"parlova.exe", L"WebView2Loader.dll", L"yt-dlp.exe", L"ffmpeg.exe",
                                              L"icon.ico", L"uninstall.exe"};

class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_regular_file(installer)) << installer;
        ASSERT_FALSE(programs.empty());
        uninstall();  // what an earlier run may have left in this prefix
        ASSERT_FALSE(fs::exists(dir));
    }
    void TearDown() override { uninstall(); }

    // The uninstaller runs a copy of itself from the temporary folder and returns at once, so the
    // end is seen by the installation folder going.
    void uninstall() {
        if (!fs::exists(dir / L"uninstall.exe")) return;
        ASSERT_EQ(run(dir / L"uninstall.exe", L"/S"), DWORD{0});
        ASSERT_TRUE(parlova::testing::wait_until([&] { return !fs::exists(dir); }, std::chrono::seconds(120)))
            << "the uninstaller left " << dir;
    }

    const fs::path installer = fs::path(TEST_INSTALLER);
    const fs::path stand_ins = fs::path(TEST_INSTALLER).parent_path();
    const fs::path programs = known_folder(FOLDERID_LocalAppData) / L"Programs";  // the user's programs folder
    const fs::path dir = programs / L"Parlova";
    const fs::path menu_entry = known_folder(FOLDERID_Programs) / L"Parlova.lnk";
};

TEST_F(Installer, InstallsSilentlyForThisUserAndUninstallsLeavingTheLearnersFiles) {
    ASSERT_EQ(run(installer, L"/S"), DWORD{0});
    for (const auto& name : kInstalled) EXPECT_TRUE(fs::is_regular_file(dir / name)) << fs::path(name);
    EXPECT_EQ(file_text(dir / L"parlova.exe"), file_text(stand_ins / L"app/parlova.exe"));
    EXPECT_EQ(file_text(dir / L"WebView2Loader.dll"), file_text(stand_ins / L"app/WebView2Loader.dll"));
    EXPECT_EQ(file_text(dir / L"ffmpeg.exe"), file_text(stand_ins / L"sidecars/ffmpeg.exe"));
    EXPECT_EQ(file_text(dir / L"icon.ico"), file_text(fs::path(PARLOVA_SOURCE_DIR) / "icons/icon.ico"));
    EXPECT_TRUE(fs::is_regular_file(menu_entry)) << menu_entry;
    EXPECT_EQ(uninstall_value(L"DisplayVersion"), L"0.2.0");
    EXPECT_EQ(uninstall_value(L"InstallLocation"), dir.wstring());
    EXPECT_EQ(uninstall_value(L"QuietUninstallString"), L"\"" + (dir / L"uninstall.exe").wstring() + L"\" /S");
    // Silent means nothing is started afterwards.
    EXPECT_FALSE(fs::exists(dir / L"parlova.exe.ran"));

    // The learner's files, where the program keeps them.
    const std::vector<fs::path> learners = {
        known_folder(FOLDERID_Videos) / L"Parlova/abcdefghijk/abcdefghijk.mp4",
        known_folder(FOLDERID_RoamingAppData) / L"com.kelvo.glimt/packs/en-zh.sqlite",
        known_folder(FOLDERID_RoamingAppData) / L"com.kelvo.glimt/history.jsonl",
        known_folder(FOLDERID_LocalAppData) / L"com.kelvo.glimt/logs/parlova.log",
    };
    for (const auto& f : learners) {
        fs::create_directories(f.parent_path());
        std::ofstream(f) << "the learner's";
    }
    uninstall();
    EXPECT_FALSE(fs::exists(menu_entry));
    EXPECT_EQ(uninstall_value(L"DisplayVersion"), std::nullopt);
    for (const auto& f : learners) {
        EXPECT_EQ(file_text(f), "the learner's") << f;
        fs::remove(f);
    }
    fs::remove_all(known_folder(FOLDERID_Videos) / L"Parlova/abcdefghijk");
}

TEST_F(Installer, PassiveModeAsksNothingAndStartsTheInstalledProgram) {
    // An earlier version is in place, as when the self-update runs it.
    ASSERT_EQ(run(installer, L"/S"), DWORD{0});
    std::ofstream(dir / L"parlova.exe", std::ios::trunc) << "the earlier version";
    ASSERT_EQ(run(installer, L"/passive"), DWORD{0});
    EXPECT_EQ(file_text(dir / L"parlova.exe"), file_text(stand_ins / L"app/parlova.exe"));
    ASSERT_TRUE(parlova::testing::wait_until([&] { return fs::exists(dir / L"parlova.exe.ran"); }))
        << "the installed program was not started";
    fs::remove(dir / L"parlova.exe.ran");
}

}  // namespace
