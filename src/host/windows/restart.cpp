// The restart on Windows: the exit hooks run, then the same executable (by its path now, so an
// updated file is the one started) starts again with this process's own command line, and this
// process ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/runtime.h"

namespace parlova::host {

[[noreturn]] void restart() {
    run_before_exit_hooks();
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) break;
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    std::wstring line = ::GetCommandLineW();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::fflush(nullptr);
    if (!exe.empty() && ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        std::_Exit(0);
    }
    std::fprintf(stderr, "failed to restart: error %lu\n", ::GetLastError());
    std::_Exit(101);
}

}  // namespace parlova::host
