/*
 * Talks to AnkiConnect over HTTP and sorts out its replies. anki_request builds the body with
 * anki_body, which rebuilds the params as key-ordered objects at every depth, posts it without the
 * system proxy and with the client's timeout, then parses the reply and hands it to
 * judge_anki_reply. Failures split into Unreachable, when the connection is refused or times out
 * before any response head arrives, and Message for everything else. anki_error_text turns either
 * kind into text for the user.
 */
#include "cards/anki.h"

#include <fmt/format.h>

#include "host/http.h"

namespace parlova::cards {

namespace {

// Invalid UTF-8 in strings is written out with replacement characters instead of making the dump
// throw.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// AnkiConnect's parameter objects are maps ordered by key on the wire, at every depth.
nlohmann::json sorted(const Json& value) {
    // Each object is rebuilt key by key into nlohmann::json, whose map orders keys by bytes
    // whatever order the source held them in.
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = sorted(it.value());
        return out;
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : value) out.push_back(sorted(item));
        return out;
    }
    // Scalars convert without loss through their text form.
    return nlohmann::json::parse(value.dump(-1, ' ', false, kReplace));
}

}  // namespace

AnkiClient anki_client(std::chrono::milliseconds timeout) { return AnkiClient{timeout}; }

std::string anki_body(std::string_view action, const Json& params) {
    nlohmann::json body = nlohmann::json::object();  // std::map: keys in byte order
    body["action"] = std::string(action);
    body["version"] = kAnkiVersion;
    body["params"] = sorted(params);
    return body.dump(-1, ' ', false, kReplace);
}

std::expected<Json, AnkiError> judge_anki_reply(const Json& reply) {
    // A reply that is not an object, or an empty object, gives a null result rather than an error.
    if (!reply.is_object() || reply.empty()) return Json();
    auto error = reply.find("error");
    // A non-null error wins over any result; an error that is not a string is reported as its
    // compact JSON text.
    if (error != reply.end() && !error->is_null()) {
        if (error->is_string()) return std::unexpected(AnkiError{AnkiError::Kind::Message, error->get<std::string>()});
        return std::unexpected(AnkiError{AnkiError::Kind::Message, error->dump(-1, ' ', false, kReplace)});
    }
    auto result = reply.find("result");
    // A reply with neither a non-null error nor a result key also gives null.
    if (result == reply.end()) return Json();
    return *result;
}

std::expected<Json, AnkiError> anki_request(const AnkiClient& client, std::string_view action,
                                            const Json& params) {
    host::HttpRequest request;
    request.method = "POST";
    request.url = std::string(kAnkiUrl);
    request.body = anki_body(action, params);
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = client.timeout;
    request.system_proxy = false;
    // A time-out once the answer has begun is a broken answer, not an absent Anki.
    bool answered = false;
    // The head callback only records that a response began, so a later timeout counts as a broken
    // answer.
    request.on_head = [&answered](long) {
        answered = true;
        return true;
    };

    auto response = host::http_send(request);
    if (!response) {
        const auto& e = response.error();
        bool unreachable = e.kind == host::HttpError::Kind::Refused ||
                           (e.kind == host::HttpError::Kind::Timeout && !answered);
        if (unreachable) return std::unexpected(AnkiError{AnkiError::Kind::Unreachable, {}});
        return std::unexpected(AnkiError{AnkiError::Kind::Message, e.message});
    }

    auto reply = host::parse_outside_json(response->body);
    if (!reply)
        return std::unexpected(AnkiError{AnkiError::Kind::Message, fmt::format("error decoding response body: {}", reply.error())});
    return judge_anki_reply(*reply);
}

// Any reply that is not an error counts as Anki being there, whatever version it reports.
bool anki_version(const AnkiClient& client) { return anki_request(client, "version", Json::object()).has_value(); }

std::string anki_error_text(const AnkiError& error) {
    if (error.kind == AnkiError::Kind::Unreachable) return std::string(kAnkiUnreachableText);
    return fmt::format("Anki said: {}", error.message);
}

}  // namespace parlova::cards
