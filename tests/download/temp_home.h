#pragma once
// A fresh home folder for one test: HOME and the XDG variables point into a temporary folder, so the
// library folder (Videos/Parlova) is the test's own.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace parlova::testing_support {

class TempHome {
public:
    TempHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "parlova-home-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root_ / ".local/state").c_str(), 1);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path library() const { return root_ / "Videos" / "Parlova"; }

private:
    std::filesystem::path root_;
};

}  // namespace parlova::testing_support
