// Restarts itself once: the first run registers an exit hook and calls host::restart(); the
// second run (same arguments) finds the hook's line in the journal file and exits with 7.
#include <fstream>
#include <iterator>
#include <string>

#include "host/runtime.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string journal = argv[1];
    std::ifstream in(journal);
    std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (seen.find("hook ran") != std::string::npos) {
        std::ofstream(journal, std::ios::app) << "second run " << argv[2] << "\n";
        return 7;
    }
    parlova::host::on_before_exit([journal] { std::ofstream(journal, std::ios::app) << "hook ran\n"; });
    parlova::host::restart();
}
