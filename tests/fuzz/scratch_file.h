#pragma once
// A folder of the fuzz run's own, with one file in it that each input replaces: the readers under
// test take a folder, as the program hands them a video folder. The folder goes when the run ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace parlova::fuzzing {

inline const std::filesystem::path& scratch_folder() {
    static const struct Folder {
        std::filesystem::path path;
        Folder() {
            std::string tmpl = (std::filesystem::temp_directory_path() / "parlova-fuzz-XXXXXX").string();
            if (!::mkdtemp(tmpl.data())) std::abort();
            path = tmpl;
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } folder;
    return folder.path;
}

inline void put_file(const std::string& name, std::string_view bytes) {
    std::ofstream out(scratch_folder() / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace parlova::fuzzing
