#pragma once
// The AnkiConnect client: one JSON action per HTTP POST to the add-on on the loopback address, and
// the rules by which its answer counts as a result or an error.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "host/json.h"

namespace parlova::cards {

// Where AnkiConnect listens. Fixed: the add-on's own default, never a setting.
inline constexpr std::string_view kAnkiUrl = "http://127.0.0.1:8765/";

// The interface version the program speaks.
inline constexpr int kAnkiVersion = 6;

// The quick reachability probe of the sort view, and everything the card maker does.
inline constexpr std::chrono::milliseconds kProbeTimeout{2000};
inline constexpr std::chrono::milliseconds kSendTimeout{30000};

struct AnkiError {
    enum class Kind {
        Unreachable,  // no connection, or no answer within the time-out; no text
        Message,      // AnkiConnect's own error text, or the HTTP client's description
    };
    Kind kind;
    std::string message;
};

// The settings of one use of AnkiConnect: plain HTTP/1.1, no proxy at all (a user's proxy must never
// see or swallow loopback traffic), one total time-out per request. One client per command call.
struct AnkiClient {
    std::chrono::milliseconds timeout;
};

AnkiClient anki_client(std::chrono::milliseconds timeout);

// The compact body of a call: {"action":…,"params":…,"version":6}, every object's keys in byte order.
std::string anki_body(std::string_view action, const Json& params);

// Judges a parsed answer: a non-object or an empty object is a success with null; a non-null
// `error` is a Message (a string as it stands, anything else as compact JSON); otherwise `result`.
std::expected<Json, AnkiError> judge_anki_reply(const Json& reply);

// One call; never retried. The HTTP status is not looked at: AnkiConnect's answer is in the body.
std::expected<Json, AnkiError> anki_request(const AnkiClient& client, std::string_view action,
                                            const Json& params);

// Whether AnkiConnect answers the "version" action at all; the number itself is not looked at.
bool anki_version(const AnkiClient& client);

// The learner's texts for the two failures.
inline constexpr std::string_view kAnkiUnreachableText =
    "Anki isn't open (or AnkiConnect isn't installed). Open Anki, then try again.";
std::string anki_error_text(const AnkiError& error);

}  // namespace parlova::cards
