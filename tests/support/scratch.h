#pragma once
// Scratch space for one test: a fresh folder removed afterwards, and a scratch home, a folder that
// HOME and the XDG folders point into for as long as it lives, so the library (Videos/Parlova), the
// data and the logs are the test's own.
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/file_text.h"

namespace parlova::testing {

class ScratchDir {
public:
    ScratchDir() {
        static std::atomic<int> n{0};
        path_ = std::filesystem::temp_directory_path() /
                ("parlova-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes the file (its folders made first); gives its path.
    std::filesystem::path write(const std::string& name, const std::string& content) const {
        auto p = path_ / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    std::string read(const std::string& name) const { return file_text(path_ / name); }

private:
    std::filesystem::path path_;
};

#ifndef _WIN32
class ScratchHome : public ScratchDir {
public:
    ScratchHome() {
        for (const char* name : kVariables) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", root().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root() / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root() / ".local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root() / ".local/state").c_str(), 1);
    }
    ~ScratchHome() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

    const std::filesystem::path& root() const { return path(); }
    std::filesystem::path library() const { return root() / "Videos" / "Parlova"; }

private:
    static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
#endif

}  // namespace parlova::testing
