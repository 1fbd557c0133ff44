#pragma once
// The loopback file server as the pack download meets it: the pack's address, and an empty 200
// answer until the test says otherwise.
#include <filesystem>
#include <string>

#include "support/file_server.h"
#include "support/file_text.h"

namespace parlova::dict_fixture {

class PackServer : public testing::FileServer {
public:
    PackServer() { answer(200, ""); }

    std::string url() const { return FileServer::url("packs/en-zh.sqlite"); }
    // The next answers: this pack file with status 200.
    void answer_file(const std::filesystem::path& file) { answer(200, parlova::testing::file_text(file)); }
};

}  // namespace parlova::dict_fixture
