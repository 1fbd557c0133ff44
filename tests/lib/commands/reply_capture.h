#pragma once
// Calls a command body in-process the way the dispatcher hands it over, and keeps what it answered.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/command.h"

namespace parlova::test_calls {

struct Answer {
    bool ok = false;
    std::string text;  // the compact JSON result, or the error text
};

struct Captured {
    host::Call call;
    std::shared_ptr<std::optional<Answer>> answer;
};

inline Captured make_call(std::string name, const Json& body) {
    auto answer = std::make_shared<std::optional<Answer>>();
    auto mutex = std::make_shared<std::mutex>();
    host::Call call;
    call.name = std::move(name);
    call.body = Json::parse(body.dump());  // as it comes over the wire: positive numbers unsigned
    call.reply = host::Reply([answer, mutex](bool ok, std::string text) {
        std::lock_guard lock(*mutex);
        *answer = Answer{ok, std::move(text)};
    });
    return {std::move(call), answer};
}

}  // namespace parlova::test_calls
