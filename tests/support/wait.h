#pragma once
// Waiting for a marker: a file, a log line, an answer. Tests poll for what shows that something has
// happened, never sleep a fixed time; the limit only stops a test that would otherwise hang.
#include <chrono>
#include <thread>

namespace parlova::testing {

// Polls `done` until it holds or `limit` has passed; whether it held.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace parlova::testing
