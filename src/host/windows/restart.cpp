// host::restart() on Windows: the exit hooks, then the executable started again by its path with
// this process's command line, and this process ended.
#include <windows.h>

#include <cstdio>
#include <string>

#include "host/runtime.h"
#include "host/windows/text.h"

namespace parlova::host {

[[noreturn]] void restart() {
    run_before_exit_hooks();
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    std::wstring command_line = ::GetCommandLineW();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::fflush(nullptr);
    if (!::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "failed to restart %s: %s\n", narrow(exe).c_str(), last_error_text().c_str());
        std::_Exit(101);
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    std::_Exit(0);
}

}  // namespace parlova::host
