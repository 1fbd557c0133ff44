#pragma once
// What a started child is on Linux: its event queue and its process id (the leader of its group).
#include "host/child_events.h"
#include "host/child_process.h"

namespace parlova::host {

struct Child::Impl : ChildEventQueue {
    int pid = -1;
};

}  // namespace parlova::host
