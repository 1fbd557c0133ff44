#pragma once
// What a started child is on Windows: its event queue, its process id and handle, and how many of
// its two output streams are still open.
#include <windows.h>

#include <atomic>

#include "host/child_events.h"
#include "host/child_process.h"

namespace parlova::host {

struct Child::Impl : ChildEventQueue {
    int pid = -1;
    HANDLE process = nullptr;
    std::atomic<int> open_streams{2};
};

}  // namespace parlova::host
