#pragma once
// A private world for one test of the core: home, data, state and config folders under a fresh
// temporary folder, the four managed states registered anew, and a stand-in desktop opener on PATH
// that records every path it is asked to open.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "captions/state.h"
#include "dict/state.h"
#include "download/listing.h"
#include "download/state.h"
#include "host/runtime.h"
#include "update/state.h"
#include "support/wait.h"

namespace parlova::testing {

class AppEnv : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        root_ = fs::temp_directory_path() /
                ("parlova-core-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "bin");
        for (const char* name : {"HOME", "PATH", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        set_opener_status(0);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", ((root_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);

        host::reset_states_for_tests();
        host::manage(std::make_shared<download::Busy>());
        host::manage(std::make_shared<download::CaptionKinds>());
        host::manage(std::make_shared<update::Pending>());
        host::manage(std::make_shared<dict::Dict>());
        host::manage(std::make_shared<captions::Parsed>());
    }

    void TearDown() override {
        host::drain_runtime();
        host::reset_states_for_tests();
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // The stand-in opener records its argument, then exits with this status.
    void set_opener_status(int status) {
        auto script = root_ / "bin" / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (root_ / "opened.txt").string()
                              << "'\nexit " << status << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    // Every path the opener was asked to open, in order. The opener runs on after the command has
    // answered, so this waits (up to half a minute) until at least that many are recorded.
    std::vector<std::string> opened(std::size_t at_least = 0) const {
        std::vector<std::string> out;
        parlova::testing::wait_until(
            [&] {
                std::ifstream in(root_ / "opened.txt");
                out.clear();
                for (std::string l; std::getline(in, l);) out.push_back(l);
                return out.size() >= at_least;
            },
            std::chrono::seconds(30), std::chrono::milliseconds(10));
        return out;
    }

    std::filesystem::path log_dir() const { return root_ / "state" / "com.kelvo.glimt" / "logs"; }
    std::filesystem::path video_dir(const std::string& id) const { return root_ / "home" / "Videos" / "Parlova" / id; }

    std::filesystem::path root_;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace parlova::testing
