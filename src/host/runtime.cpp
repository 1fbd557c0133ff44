#include "host/runtime.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "host/log.h"

namespace parlova::host {

namespace {

struct StateTable {
    std::mutex m;
    std::map<std::type_index, std::shared_ptr<void>> items;
};
StateTable& states() {
    static StateTable t;
    return t;
}

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// A fixed-size pool of detached threads fed from one queue.
class Pool {
public:
    explicit Pool(unsigned threads) : size_(threads) {}

    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(m_);
            queue_.push_back(std::move(fn));
            if (threads_.size() < size_ && idle_ == 0) {
                threads_.emplace_back([this] { loop(); });
                threads_.back().detach();
            }
        }
        cv_.notify_one();
    }

    void drain() {
        std::unique_lock lock(m_);
        done_cv_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
    }

private:
    void loop() {
        std::unique_lock lock(m_);
        for (;;) {
            ++idle_;
            cv_.wait(lock, [&] { return !queue_.empty(); });
            --idle_;
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
            lock.unlock();
            try {
                fn();
            } catch (const std::exception& e) {
                log::error(log::core, fmt::format("task failed: {}", e.what()));
            } catch (...) {
                log::error(log::core, "task failed");
            }
            lock.lock();
            --running_;
            if (queue_.empty() && running_ == 0) done_cv_.notify_all();
        }
    }

    unsigned size_;
    std::mutex m_;
    std::condition_variable cv_, done_cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    unsigned idle_ = 0, running_ = 0;
};

Pool& workers() {
    static Pool* p = new Pool(std::max(4u, std::thread::hardware_concurrency()));
    return *p;
}
Pool& blocking() {
    static Pool* p = new Pool(64);
    return *p;
}

struct Events {
    std::mutex m;
    EventSink sink;
};
Events& events() {
    static Events* e = new Events;
    return *e;
}

struct ExitHooks {
    std::mutex m;
    std::vector<std::function<void()>> hooks;
};
ExitHooks& exit_hooks() {
    static ExitHooks* h = new ExitHooks;
    return *h;
}

}  // namespace

namespace detail {

void manage_erased(std::type_index type, std::string_view type_name, std::shared_ptr<void> value) {
    auto& t = states();
    std::lock_guard lock(t.m);
    if (!t.items.emplace(type, std::move(value)).second)
        fatal(fmt::format("state for type '{}' is already being managed", type_name));
}

void* state_erased(std::type_index type, std::string_view type_name) {
    auto& t = states();
    std::lock_guard lock(t.m);
    auto it = t.items.find(type);
    if (it == t.items.end())
        fatal(fmt::format("state not managed for type '{}'", type_name));
    return it->second.get();
}

void clear_states_for_tests() {
    auto& t = states();
    std::lock_guard lock(t.m);
    t.items.clear();
}

}  // namespace detail

void spawn(std::function<void()> fn) { workers().post(std::move(fn)); }
void spawn_blocking(std::function<void()> fn) { blocking().post(std::move(fn)); }

void drain_runtime() {
    // Work on one pool may queue work on the other; settle both until neither has any.
    for (int i = 0; i < 3; ++i) {
        workers().drain();
        blocking().drain();
    }
}

void emit(std::string_view event, const Json& payload) {
    auto& e = events();
    std::lock_guard lock(e.m);  // held while delivering, so events keep their order
    if (e.sink) e.sink(std::string(event), payload.dump());
}

void set_event_sink(EventSink sink) {
    auto& e = events();
    std::lock_guard lock(e.m);
    e.sink = std::move(sink);
}

void on_before_exit(std::function<void()> fn) {
    auto& h = exit_hooks();
    std::lock_guard lock(h.m);
    h.hooks.push_back(std::move(fn));
}

void run_before_exit_hooks() {
    std::vector<std::function<void()>> hooks;
    {
        auto& h = exit_hooks();
        std::lock_guard lock(h.m);
        hooks.swap(h.hooks);
    }
    for (auto& fn : hooks) fn();
}

}  // namespace parlova::host
