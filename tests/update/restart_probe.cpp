// A small program that runs the start-up check and install_update the way the app does, for the
// restart path, which replaces the running process: restart_probe <settings.json> <log> <journal>.
// Each start appends "start" to the journal and the host's clean-up appends "cleaned"; the second
// start (the restarted program) ends at once with 0.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/log.h"
#include "host/runtime.h"
#include "host/updater.h"
#include "update/state.h"
#include "update/update.h"

using namespace parlova;

namespace {
void note(const char* path, const char* what) { std::ofstream(path, std::ios::app) << what << "\n"; }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 64;
    std::ifstream journal_in(argv[3]);
    std::stringstream seen;
    seen << journal_in.rdbuf();
    note(argv[3], "start");
    if (seen.str().find("start") != std::string::npos) return 0;

    auto out = log::Output::open_file(argv[2], false);
    if (!out) return 65;
    log::install(log::Config{}, std::move(*out));
    update::Pending pending;
    host::on_before_exit([path = argv[3]] { note(path, "cleaned"); });

    std::ifstream settings_in(argv[1]);
    Json j = Json::parse(settings_in);
    host::UpdaterSettings s;
    s.endpoint = j["endpoint"];
    s.pubkey = j["pubkey"];
    s.current_version = j["current_version"];
    s.ca_file = std::filesystem::path(j["ca_file"].get<std::string>());
    pending.settings = s;

    update::check_for_update(pending);
    auto r = update::install_update(pending);
    std::fprintf(stderr, "install_update answered: %s\n", r ? "nothing" : r.error().c_str());
    return 3;
}
