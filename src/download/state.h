#pragma once
// `Busy`: set while a download runs, so a second one is refused.
#include <atomic>

namespace parlova::download {

struct Busy {
    std::atomic<bool> flag{false};
};

}  // namespace parlova::download
