// The self-update's Windows path end to end, under wine, against the loopback HTTPS update server
// that run-update-test.sh starts (its authority added to this wine prefix's certificate store):
// install_update downloads the release's installer, checks its signature, runs the hook, starts the
// installer in passive mode and the process ends; the installer installs and starts the program. A
// tampered installer is refused with the facility's error and nothing runs.
#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/runtime.h"
#include "host/updater.h"
#include "support/file_text.h"
#include "support/wait.h"
#include "support/windows/known_folder.h"
#include "update/state.h"
#include "update/update.h"

namespace fs = std::filesystem;
using namespace parlova;

namespace {

using parlova::testing::file_text;
using parlova::testing::known_folder;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The test's authority, trusted by the machine's store of the test's own wine prefix (the user's
// store would ask the user first).
void trust_test_authority() {
    const std::string pem = file_text(fs::path(env("UPDATE_TEST_CA")));
    DWORD size = 0;
    ASSERT_TRUE(::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
    std::vector<BYTE> der(size);
    ASSERT_TRUE(::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr));
    HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    ::CertCloseStore(root, 0);
}

std::vector<fs::path> download_folders() {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.is_directory() && e.path().filename().wstring().starts_with(L"parlova-update-")) found.push_back(e.path());
    return found;
}

class WindowsUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() { trust_test_authority(); }

    void SetUp() override {
        ASSERT_FALSE(env("UPDATE_TEST_ORIGIN").empty()) << "run by run-update-test.sh";
        uninstall();
        host::remove_update_leftovers();
        fs::remove(hook_mark());
        pending.settings.endpoint = env("UPDATE_TEST_ORIGIN") + "/latest.json";
        pending.settings.pubkey = env("UPDATE_TEST_PUBKEY");
        pending.settings.current_version = "0.1.0";
        host::on_before_exit([this] { std::ofstream(hook_mark()) << "ran"; });
    }
    void TearDown() override { uninstall(); }

    // The release the server offers, as the start-up check finds it.
    void check() {
        auto updater = host::UpdaterBuilder(pending.settings).build();
        ASSERT_TRUE(updater.has_value()) << updater.error();
        auto found = updater->check();
        ASSERT_TRUE(found.has_value()) << found.error();
        ASSERT_TRUE(found->has_value());
        pending.update = **found;
    }
    void uninstall() {
        if (!fs::exists(dir / L"uninstall.exe")) return;
        fs::remove(dir / L"parlova.exe.ran");
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::wstring line = L"\"" + (dir / L"uninstall.exe").wstring() + L"\" /S";
        ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        ::WaitForSingleObject(pi.hProcess, 120'000);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        ASSERT_TRUE(parlova::testing::wait_until([&] { return !fs::exists(dir); }, std::chrono::seconds(120)));
    }
    fs::path hook_mark() const { return fs::temp_directory_path() / L"parlova-test-hook-ran"; }

    update::Pending pending;
    const fs::path dir = known_folder(FOLDERID_LocalAppData) / L"Programs/Parlova";
};

TEST_F(WindowsUpdate, ATamperedInstallerIsRefusedAndNothingRuns) {
    ASSERT_NO_FATAL_FAILURE(check());
    pending.update->url = env("UPDATE_TEST_ORIGIN") + "/tampered/Parlova_0.2.0_x64-setup.exe";
    auto r = update::install_update(pending);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "signature does not match the update's public key");
    EXPECT_FALSE(pending.installer_launched.load());
    EXPECT_FALSE(fs::exists(hook_mark()));
    EXPECT_FALSE(fs::exists(dir)) << "the tampered installer ran";
    EXPECT_EQ(download_folders(), std::vector<fs::path>{}) << "the refused download stayed";
}

TEST_F(WindowsUpdate, AVerifiedInstallerStartsInPassiveModeAfterTheHookAndTheProcessEnds) {
    ASSERT_NO_FATAL_FAILURE(check());
    EXPECT_EQ(pending.update->url, env("UPDATE_TEST_ORIGIN") + "/Parlova_0.2.0_x64-setup.exe");
    EXPECT_EXIT(
        {
            auto r = update::install_update(pending);
            std::fprintf(stderr, "returned: %s\n", r ? "success" : r.error().c_str());
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::exists(hook_mark()));
    // The installer ran unattended: it installed the release and started the program.
    ASSERT_TRUE(parlova::testing::wait_until([&] { return fs::exists(dir / L"parlova.exe.ran"); },
                                             std::chrono::seconds(120)))
        << "the installed program was not started";
    EXPECT_TRUE(fs::exists(dir / L"uninstall.exe"));
    // Its download goes at the next start, once the installer has ended.
    EXPECT_TRUE(parlova::testing::wait_until([] {
        host::remove_update_leftovers();
        return download_folders().empty();
    }, std::chrono::seconds(60)));
}

}  // namespace
