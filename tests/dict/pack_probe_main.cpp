// The probe build of the program that the end-to-end tests run: the same start-up, with the pack
// download pointed at the test's loopback server and trusting the test's certificate authority,
// both named in the probe's environment. The product never reads these variables.
#include <pthread.h>

#include <cstdlib>

#include "lib/run.h"

int main() {
    pthread_setname_np(pthread_self(), "main");
    parlova::Startup startup;
    if (const char* url = std::getenv("PARLOVA_PROBE_PACK_URL")) {
        const char* ca = std::getenv("PARLOVA_PROBE_CA_FILE");
        startup.pack_source = {url, ca ? std::optional<std::filesystem::path>(ca) : std::nullopt};
    }
    parlova::run(std::move(startup));
}
