// Start-up seen from outside the process: when the context builder aborts, the program writes one
// line to standard error and exits with code 101, before any window exists.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

TEST(StartUp, AnAbortingContextBuilderEndsTheProcessWithCode101AndOneLine) {
    const std::filesystem::path probe = PARLOVA_BINARY_DIR "/probes/parlova_context_abort_probe";
    if (!std::filesystem::exists(probe)) GTEST_SKIP() << "built without the windowed host";
    // No display on purpose: the abort comes before the host would need one.
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " + probe.string() + " 2>&1 >/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string err;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) err.append(buf, n);
    int status = ::pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_EQ(err,
              "thread 'build-context' panicked: the generated context panicked during creation: "
              "the stored asset table is unreadable\n");
}

}  // namespace
