#pragma once
// A command call whose answers the test keeps: built the way the dispatcher hands a call over, and
// answered from whichever thread the command answers on. Every answer is kept, so a test can also
// see that a call was answered exactly once.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.h"
#include "host/json.h"

namespace parlova::testing {

struct Answer {
    bool ok = false;
    std::string text;  // the compact JSON result, or the error text
    bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.ok ? "ok " : "err ") << a.text;
}

class ReplyCapture {
public:
    // A reply that records into this capture; copies of the capture share what it recorded.
    host::Reply reply() const {
        return host::Reply([state = state_](bool ok, std::string text) {
            {
                std::lock_guard lock(state->mutex);
                state->answers.push_back(Answer{ok, std::move(text)});
            }
            state->changed.notify_all();
        });
    }

    // A call of `name` with this JSON text as its body, parsed as it comes over the wire (positive
    // numbers unsigned), whose reply records here.
    host::Call call(std::string name, std::string_view body_json = "{}") const {
        host::Call c;
        c.name = std::move(name);
        c.body = Json::parse(body_json);
        c.reply = reply();
        return c;
    }

    // The first answer, if there is one yet.
    std::optional<Answer> answer() const {
        std::lock_guard lock(state_->mutex);
        if (state_->answers.empty()) return std::nullopt;
        return state_->answers.front();
    }

    // How many answers arrived.
    std::size_t count() const {
        std::lock_guard lock(state_->mutex);
        return state_->answers.size();
    }

    // Waits for the first answer; {false, "no answer"} when none came within the limit.
    Answer wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, limit, [&] { return !state_->answers.empty(); }))
            return Answer{false, "no answer"};
        return state_->answers.front();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Answer> answers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace parlova::testing
