// Keeps wine's desktop open for a whole run of the Windows tests. Wine closes a desktop shortly after
// the last process that uses it ends; a program started in that moment is handed a desktop window
// that is going away, and its first window fails ("Invalid window handle"). While this process
// lives the desktop stays.
//
// It makes one top-level window (never shown) to be sure the desktop takes windows, destroys it so
// nothing is left on the screen, prints "desktop ready" and waits until its standard input ends.
// Exit code 1 when no window could be made.
#include <windows.h>

#include <cstdio>

int main() {
    HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                   ::GetModuleHandleW(nullptr), nullptr);
    if (!probe) {
        std::printf("desktop holder: no window could be made (error %lu)\n", ::GetLastError());
        return 1;
    }
    ::DestroyWindow(probe);
    std::printf("desktop ready\n");
    std::fflush(stdout);
    char buf[256];
    DWORD got = 0;
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    while (::ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
    }
    return 0;
}
