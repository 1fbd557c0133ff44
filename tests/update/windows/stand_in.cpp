// A stand-in for the installed program (and its sidecars) in the installer's tests: it writes its
// command line to "<its own path>.ran" (whole, under a temporary name first) and ends.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain() {
    wchar_t self[MAX_PATH];
    if (!::GetModuleFileNameW(nullptr, self, MAX_PATH)) return 1;
    const std::wstring mark = std::wstring(self) + L".ran";
    const std::wstring part = mark + L".part";
    FILE* out = _wfopen(part.c_str(), L"wb");
    if (!out) return 1;
    std::fputws(::GetCommandLineW(), out);
    std::fclose(out);
    return ::MoveFileExW(part.c_str(), mark.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
