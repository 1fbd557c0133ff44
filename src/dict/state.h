#pragma once
// `Dict`: the open dictionary pack, when there is one.
#include <memory>
#include <mutex>

namespace parlova::dict {

class Pack;  // an open read-only connection with its prepared statements (dict/pack.h)

struct Dict {
    std::mutex mutex;
    std::shared_ptr<Pack> pack;
};

}  // namespace parlova::dict
