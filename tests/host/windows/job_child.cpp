// Stands in for the program in the job test: "parent <file>" binds a sleeping child of its own to the
// kill-on-close job, writes the child's process id to the file and ends; "sleep" just waits.
#include <windows.h>

#include <cstdio>
#include <string>

#include "download/library.h"
#include "host/child_process.h"
#include "host/paths.h"

int wmain(int argc, wchar_t** argv) {
    using namespace parlova;
    std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"sleep") {
        ::Sleep(60000);
        return 0;
    }
    if (mode != L"parent" || argc < 3) return 2;
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    auto child = host::spawn_program(self, {.args = {"sleep"}});
    if (!child) return 3;
    download::bind_to_job(child->pid());
    FILE* out = _wfopen(argv[2], L"w");
    if (!out) return 4;
    std::fprintf(out, "%d", child->pid());
    std::fclose(out);
    return 0;  // the job's last handle closes with this process
}
