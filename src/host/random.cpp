#include "host/random.h"

#include <cstdint>
#include <fmt/format.h>
#include <random>

namespace parlova::host {

std::string random_token() {
    // The standard library's device reads the system's generator (getrandom on Linux, the CRT's
    // rand_s on Windows), never a seeded engine.
    static thread_local std::random_device source;
    std::string out;
    out.reserve(32);
    for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(source()));
    return out;
}

}  // namespace parlova::host
