#pragma once
// In-process calls of the dictionary commands: a `host::Call` whose answer the test captures, and a
// registered `Dict` holding a fixture pack.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dict/dict.h"
#include "dict/fixture_pack.h"
#include "host/command.h"
#include "host/runtime.h"

namespace parlova::dict_fixture {

struct Answer {
    bool ok = false;
    std::string text;  // the JSON result or the error text
};

// Collects the one answer of a call, from whichever thread gives it.
class Capture {
public:
    host::Call call(std::string name, const std::string& body_json) {
        host::Call c;
        c.name = std::move(name);
        c.body = Json::parse(body_json);
        c.reply = host::Reply([state = state_](bool ok, std::string text) {
            std::lock_guard lock(state->m);
            state->answer = Answer{ok, std::move(text)};
            state->cv.notify_all();
        });
        return c;
    }
    Answer wait() {
        std::unique_lock lock(state_->m);
        state_->cv.wait_for(lock, std::chrono::seconds(20), [&] { return state_->answer.has_value(); });
        return state_->answer.value_or(Answer{false, "no answer"});
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::optional<Answer> answer;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Registers a fresh `Dict`, holding a pack of these rows unless `loaded` is false.
inline void register_dict(const ScratchDir& dir, const std::vector<Word>& words, bool loaded = true) {
    host::reset_states_for_tests();
    auto dict = std::make_shared<dict::Dict>();
    if (loaded) {
        write_pack(dir.path() / "pack.sqlite", words);
        dict->pack = dict::open_pack(dir.path() / "pack.sqlite").value();
    }
    host::manage(dict);
}

}  // namespace parlova::dict_fixture
