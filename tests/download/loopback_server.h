#pragma once
// A real HTTP file server on 127.0.0.1 for the tests that run the real yt-dlp, serving a small mp4
// made by the real ffmpeg under the name "<id>.mp4".
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "download/library.h"
#include "host/child_process.h"

namespace parlova::testing_support {

inline bool have_real_tools() {
    return std::filesystem::exists("/usr/bin/yt-dlp") && std::filesystem::exists("/usr/bin/ffmpeg") &&
           std::filesystem::exists("/usr/bin/python3");
}

class LoopbackVideoServer {
public:
    // Makes the video in the folder and starts serving it; check ok() before use.
    LoopbackVideoServer(const std::filesystem::path& folder, const std::string& id) {
        std::filesystem::create_directories(folder);
        std::string cmd = "/usr/bin/ffmpeg -nostdin -v error -y -f lavfi -i testsrc=d=1:s=160x120:r=10 "
                          "-f lavfi -i sine=d=1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
                          (folder / (id + ".mp4")).string() + "'";
        if (std::system(cmd.c_str()) != 0) return;
        host::SpawnOptions options;
        options.args = {std::string(PARLOVA_SOURCE_DIR) + "/tests/download/standins/serve.py", folder.string()};
        auto child = host::spawn_program("/usr/bin/python3", options);
        if (!child) return;
        download::bind_to_job(child->pid());  // gone with the test, however the test ends
        server_.emplace(*child);
        while (auto e = server_->next_for(std::chrono::seconds(30))) {
            if (e->kind == host::ChildEvent::Kind::Stdout) {
                port_ = std::atoi(e->line.c_str());
                break;
            }
            if (e->kind == host::ChildEvent::Kind::Terminated) break;
        }
    }
    ~LoopbackVideoServer() {
        if (server_) server_->kill();
    }
    LoopbackVideoServer(const LoopbackVideoServer&) = delete;
    LoopbackVideoServer& operator=(const LoopbackVideoServer&) = delete;

    bool ok() const { return port_ > 0; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::optional<host::Child> server_;
    int port_ = 0;
};

}  // namespace parlova::testing_support
