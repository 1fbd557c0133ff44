// The real program started under the usual desktop limit of 1,024 descriptors, its asset server
// loaded as any local process can load it: afterwards the program holds the descriptors it held
// before, its asset server answers, and its commands still open files.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <regex>
#include <vector>

#include "app_session.h"
#include "support/file_text.h"
#include "support/loopback_client.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parlova::testing {
namespace {

constexpr const char* kId = "aBcD3fG_1-z";

// The soft descriptor limit of this process set while it lives, so the programs started meanwhile
// inherit it; the test's own connections need more, so it is restored afterwards.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

TEST(AssetServerInTheApp, ALoadOfClosedAndIdleConnectionsLeavesNoDescriptorBehindAndFlagsStillWork) {
    AppSession app;
    const fs::path folder = app.library_dir() / kId;
    fs::create_directories(folder);
    const fs::path video = folder / (std::string(kId) + ".mp4");
    std::ofstream(video, std::ios::binary) << "0123456789";
    fs::copy_file(fs::path(PARLOVA_FIXTURES_DIR) / "json3" / "ytenglishhub_asr_en_raw.json3",
                  folder / (std::string(kId) + ".en-orig.json3"));
    {
        DescriptorLimit limit(1024);
        app.start();
    }
    ASSERT_NE(file_text(fmt::format("/proc/{}/limits", app.app_pid())).find("Max open files            1024 "),
              std::string::npos)
        << file_text(fmt::format("/proc/{}/limits", app.app_pid()));

    // The page's own address of the video names the server and its token.
    const auto src = app.eval_js("return window.__PARLOVA__.assetUrl(arguments[0]);", Json::array({video.string()}));
    std::smatch m;
    const std::string address = src.get<std::string>();
    ASSERT_TRUE(std::regex_match(address, m, std::regex(R"(http://127\.0\.0\.1:(\d+)(/([0-9a-f]{32})/.*))"))) << address;
    const int port = std::stoi(m[1]);
    const std::string path = m[2], token = m[3];
    auto request = [&](const std::string& target, std::string_view more = "") {
        return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", target, port, more);
    };
    const std::string wrong = "/" + std::string(32, '0') + path.substr(33);
    EXPECT_TRUE(ask_and_close(port, request(path)).ends_with("\r\n\r\n0123456789"));
    const std::size_t before = descriptors_of(app.app_pid());

    for (int i = 0; i < 1000; ++i) {
        auto part = ask_and_close(port, request(path, "Range: bytes=2-5\r\n"));
        ASSERT_TRUE(part.starts_with("HTTP/1.1 206 ") && part.ends_with("\r\n\r\n2345")) << i << ": " << part;
        auto refused = ask_and_close(port, request(wrong));
        ASSERT_TRUE(refused.starts_with("HTTP/1.1 403 ")) << i << ": " << refused;
    }
    // More idle connections than the program has descriptors: its bound on open connections ends
    // the oldest ones as new ones come.
    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) idle.push_back(connect_to(port));
    EXPECT_TRUE(ask_and_close(port, request(path)).ends_with("\r\n\r\n0123456789"));
    for (int fd : idle) ::close(fd);

    const bool back = wait_until([&] { return descriptors_of(app.app_pid()) <= before + 8; }, 30s);
    const std::size_t after = descriptors_of(app.app_pid());
    std::printf("descriptors of the program: %zu before the load, %zu after it\n", before, after);
    EXPECT_TRUE(back) << before << " before, " << after << " after";

    EXPECT_TRUE(ask_and_close(port, request(path, "Range: bytes=-3\r\n")).ends_with("\r\n\r\n789"));
    auto flagged = app.invoke("flag_line", fmt::format(R"({{"id":"{}","line":7}})", kId));
    ASSERT_TRUE(flagged.ok) << flagged.error;
    EXPECT_EQ(file_text(folder / "flags.json"), "[7]");
}

}  // namespace
}  // namespace parlova::testing
