// host::restart(): the exit hooks run, then the same executable starts again with the same arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Runs the probe through the shell. Only the probe's second run exits with 7, so exit code 7
// together with the journal's two lines in that order shows the hook ran before the restart.
TEST(Restart, RunsTheExitHooksThenStartsTheSameProgramWithTheSameArguments) {
    const std::filesystem::path probe = PARLOVA_BINARY_DIR "/probes/parlova_restart_probe";
    const auto journal = std::filesystem::temp_directory_path() /
                         ("parlova-restart-" + std::to_string(::getpid()) + ".txt");
    std::filesystem::remove(journal);
    // The single quotes keep "two words" a single argument, so the second run's echo shows the
    // arguments came back unchanged.
    const std::string command = "'" + probe.string() + "' '" + journal.string() + "' 'two words'";
    const int status = std::system(command.c_str());
    // WIFEXITED is checked first because WEXITSTATUS is meaningful only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    std::ifstream in(journal);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "hook ran\nsecond run two words\n");
    std::filesystem::remove(journal);
}

}  // namespace
