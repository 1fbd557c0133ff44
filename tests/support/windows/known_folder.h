#pragma once
// A folder the system names for the current user (FOLDERID_LocalAppData, FOLDERID_Programs, ...),
// made when missing; empty when the system has none.
#include <windows.h>
#include <shlobj.h>

#include <filesystem>

namespace parlova::testing {

inline std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    if (FAILED(::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw))) return {};
    std::filesystem::path p(raw);
    ::CoTaskMemFree(raw);
    return p;
}

}  // namespace parlova::testing
