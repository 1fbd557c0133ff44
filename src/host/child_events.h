#pragma once
// The ordered queue between a child's reader threads and the task that reads its events; the same
// on every system, so each system's child-process file only fills it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "host/child_process.h"

namespace parlova::host {

class ChildEventQueue {
public:
    void push(ChildEvent e) {
        {
            std::lock_guard lock(m_);
            queue_.push_back(std::move(e));
        }
        cv_.notify_all();
    }

    // The next event, waiting as long as it takes; none once Terminated has been handed out.
    std::optional<ChildEvent> next() {
        std::unique_lock lock(m_);
        if (delivered_) return std::nullopt;
        cv_.wait(lock, [&] { return !queue_.empty(); });
        return take();
    }

    // As next(), but none when nothing arrived within the wait.
    std::optional<ChildEvent> next_for(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_);
        if (delivered_) return std::nullopt;
        if (!cv_.wait_for(lock, wait, [&] { return !queue_.empty(); })) return std::nullopt;
        return take();
    }

    bool finished() const {
        std::lock_guard lock(m_);
        return delivered_;
    }

private:
    ChildEvent take() {
        auto e = std::move(queue_.front());
        queue_.pop_front();
        if (e.kind == ChildEvent::Kind::Terminated) delivered_ = true;
        return e;
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<ChildEvent> queue_;
    bool delivered_ = false;
};

}  // namespace parlova::host
