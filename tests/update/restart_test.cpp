#include <gtest/gtest.h>

#include "host/child_process.h"
#include "release_server.h"
#include "support/file_text.h"

namespace parlova::update {
namespace {

namespace fs = std::filesystem;
using parlova::testing::file_text;

// Runs the probe to its end; gives its exit code and what it wrote on standard error.
std::pair<std::optional<int>, std::string> run_probe(const std::vector<std::string>& args) {
    host::SpawnOptions opts;
    opts.args = args;
    auto child = host::spawn_program(UPDATE_RESTART_PROBE, opts);
    EXPECT_TRUE(child.has_value());
    if (!child) return {std::nullopt, ""};
    std::string err;
    while (auto e = child->next()) {
        if (e->kind == host::ChildEvent::Kind::Stderr) err += e->line + "\n";
        if (e->kind == host::ChildEvent::Kind::Terminated) return {e->exit_code, err};
    }
    return {std::nullopt, err};
}

TEST(InstallUpdateRestart, AnInstallerThatDoesNotStartAfterTheHookEndsInARestart) {
    test::ReleaseServer server;
    // Signed and verified, but its interpreter is missing, so it cannot start.
    server.publish("0.2.0", "#!/nonexistent/interpreter\n");
    auto s = server.settings("0.1.0");
    Json settings = {{"endpoint", s.endpoint}, {"pubkey", s.pubkey}, {"current_version", s.current_version},
                     {"ca_file", s.ca_file->string()}};
    test::write_text(server.root() / "settings.json", settings.dump());
    auto log = server.root() / "parlova.log";
    auto journal = server.root() / "journal";

    auto [code, err] = run_probe({(server.root() / "settings.json").string(), log.string(), journal.string()});
    EXPECT_EQ(code, 0) << err;  // the restarted probe's exit, in the same process
    EXPECT_EQ(file_text(journal), "start\ncleaned\nstart\n");
    auto text = file_text(log);
    EXPECT_NE(text.find("INFO  glimt_lib::update] update: installing 0.2.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WARN  glimt_lib::update] update: installer didn't start (cannot start the update's "
                        "installer: No such file or directory); restarting\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(err.find("install_update answered"), std::string::npos) << err;
}

}  // namespace
}  // namespace parlova::update
