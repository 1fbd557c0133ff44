// The start-up check in the real program: with the product's update server out of reach, the check
// leaves one warning, no event and nothing to install. The system proxy it honours is a closed
// loopback port, so the test sends nothing beyond this machine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app_session.h"
#include "support/file_text.h"
#include "support/wait.h"

namespace {

TEST(AppUpdateCheck, AnUnreachableUpdateServerIsOneWarningAndNothingIsOffered) {
    parlova::testing::AppSession app(parlova::testing::AppOptions{.env = {{"https_proxy", "http://127.0.0.1:9"}}});
    app.start();
    app.capture("update");
    const auto log = app.log_dir() / "parlova.log";
    const std::string warning = "WARN  glimt_lib::update] update check: cannot reach the update server: ";
    parlova::testing::wait_until([&] { return parlova::testing::file_text(log).find(warning) != std::string::npos; });
    auto text = parlova::testing::file_text(log);
    auto first = text.find(warning);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << "one check per start\n" << text;
    EXPECT_LT(text.find("INFO  glimt_lib] Parlova 0.1.0 starting"), first) << text;

    auto waiting = app.invoke("update_waiting");
    ASSERT_TRUE(waiting.ok) << waiting.error;
    EXPECT_TRUE(waiting.value.is_null()) << waiting.value.dump();
    auto install = app.invoke("install_update");
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.error, "no update waiting");
    EXPECT_TRUE(app.events("update").empty()) << app.events("update").dump();
}

}  // namespace
