/*
 * Tests the AnkiConnect client: the body and headers anki_request sends, and how it sorts each
 * answer into a result, a Message error or an Unreachable error. It also covers the client's
 * time-out and proxy handling, the text anki_error_text gives, and the anki_state command. While
 * it lives, AnkiStandIn answers the client, optionally with a given reply, status or silence, and
 * records the bodies, headers and actions it received. When no AnkiStandIn is alive the connection
 * is refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

#include "cards/anki.h"
#include "cards/standin.h"
#include "host/command.h"
#include "lib/dispatch.h"
#include "support/env.h"
#include "support/reply_capture.h"

namespace parlova::cards {
namespace {

using testing::AnkiStandIn;

TEST(AnkiRequest, SendsTheCompactBodyWithKeysInByteOrderAtEveryDepth) {
    AnkiStandIn anki;
    Json params = Json::object();
    params["zeta"] = 1;
    params["alpha"] = Json{{"y", true}, {"b", "\u4F60\"x"}};
    // The expected body shows keys in byte order at every depth and the non-ASCII character sent
    // as raw UTF-8 rather than escaped, with action, params and version at the top.
    auto reply = anki_request(anki_client(kSendTimeout), "modelNames", params);
    // The add-on refuses parameters that the action does not take, in its own words.
    ASSERT_FALSE(reply.has_value());
    EXPECT_NE(reply.error().message.find("unexpected keyword argument"), std::string::npos);
    auto bodies = anki.raw_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0],
              "{\"action\":\"modelNames\",\"params\":{\"alpha\":{\"b\":\"\u4F60\\\"x\",\"y\":true},\"zeta\":1},"
              "\"version\":6}");
    // The body is declared as JSON, and no origin header is sent.
    auto headers = anki.headers()[0];
    EXPECT_EQ(headers.value("content-type", ""), "application/json");
    EXPECT_FALSE(headers.contains("origin"));
}

TEST(AnkiRequest, SendsTheEmptyParamsObjectForTheProbe) {
    AnkiStandIn anki;
    // Even an action with no parameters carries an empty params object.
    EXPECT_TRUE(anki_version(anki_client(kProbeTimeout)));
    EXPECT_EQ(anki.raw_bodies().at(0), "{\"action\":\"version\",\"params\":{},\"version\":6}");
}

// What each answer body (and status) of AnkiConnect makes of a call.
TEST(AnkiRequest, JudgesEveryShapeOfAnswerWhateverTheStatus) {
    struct Case {
        std::string body;
        int status;
        bool ok;
        std::string result_or_message;  // the result as compact JSON, or the Message text
    };
    // Any non-null error makes a Message failure whose text is the error string as it stands, or
    // other JSON compacted, even when the string is empty. Otherwise the value is the result
    // member, or null when it is missing or the body is not an object. The HTTP status plays no
    // part.
    const Case cases[] = {
        {R"({"result": 6, "error": null})", 200, true, "6"},
        {R"({"result": null, "error": "deck was not found: X"})", 200, false, "deck was not found: X"},
        {R"({"result": null, "error": 5})", 200, false, "5"},
        {R"({"result": null, "error": ""})", 200, false, ""},
        {R"({"result": 1, "error": {"why": [1]}})", 200, false, R"({"why":[1]})"},
        {R"([])", 200, true, "null"},
        {R"("AnkiConnect")", 200, true, "null"},
        {R"({})", 200, true, "null"},
        {R"({"result": null, "error": null})", 200, true, "null"},
        {R"({"error": null})", 200, true, "null"},
        {R"({"result": [true]})", 200, true, "[true]"},
        {R"({"result": 1, "error": null})", 500, true, "1"},
    };
    for (const auto& c : cases) {
        AnkiStandIn anki({"--reply", c.body, "--status", std::to_string(c.status)});
        auto reply = anki_request(anki_client(kProbeTimeout), "version", Json::object());
        ASSERT_EQ(reply.has_value(), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(reply->dump(), c.result_or_message) << c.body;
        } else {
            EXPECT_EQ(reply.error().kind, AnkiError::Kind::Message) << c.body;
            EXPECT_EQ(reply.error().message, c.result_or_message) << c.body;
        }
    }
}

TEST(AnkiRequest, CallsAnAnswerThatIsNotJsonAMessageNotUnreachable) {
    // A body that is not JSON still came from a running server, so it is a Message with some text
    // rather than Unreachable.
    AnkiStandIn anki({"--reply", "this is not json"});
    auto reply = anki_request(anki_client(kProbeTimeout), "version", Json::object());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, AnkiError::Kind::Message);
    EXPECT_FALSE(reply.error().message.empty());
}

TEST(AnkiRequest, CallsARefusedConnectionUnreachable) {
    // No AnkiStandIn is alive here, so the connection is refused.
    auto reply = anki_request(anki_client(kProbeTimeout), "version", Json::object());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, AnkiError::Kind::Unreachable);
    EXPECT_EQ(anki_error_text(reply.error()), kAnkiUnreachableText);
}

TEST(AnkiRequest, CallsASilentServerUnreachableAfterTheTimeOut) {
    AnkiStandIn anki({"--silent"});
    auto started = std::chrono::steady_clock::now();
    auto reply = anki_request(anki_client(kProbeTimeout), "version", Json::object());
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, AnkiError::Kind::Unreachable);
    // It did give up (not before its time-out): the silent server never answers at all.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    // AnkiStandIn saw the request exactly once, so no retry followed the time-out.
    EXPECT_EQ(anki.actions().size(), 1u);
}

TEST(AnkiRequest, GoesStraightToLoopbackWhenTheUserHasAProxy) {
    AnkiStandIn anki;
    for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        parlova::testing::set_env(var, "http://127.0.0.1:9/");
    parlova::testing::unset_env("no_proxy");
    parlova::testing::unset_env("NO_PROXY");
    bool ready = anki_version(anki_client(kProbeTimeout));
    // The variables are removed before the checks so later tests run without proxy settings.
    for (const char* var : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) parlova::testing::unset_env(var);
    EXPECT_TRUE(ready);
    EXPECT_EQ(anki.actions(), std::vector<std::string>{"version"});
}

TEST(AnkiErrorText, PutsAnkisOwnWordsAfterAnkiSaid) {
    EXPECT_EQ(anki_error_text({AnkiError::Kind::Message, "collection is not available"}),
              "Anki said: collection is not available");
}

// The command as the sort view calls it, answered through a real reply channel.
std::pair<bool, std::string> call_anki_state() {
    // dispatch_command_shim receives the reply channel from ReplyCapture, and wait blocks until
    // the command answers, giving its ok flag and text.
    parlova::testing::ReplyCapture capture;
    dispatch_command_shim(capture.call("anki_state"));
    const auto answer = capture.wait();
    return {answer.ok, answer.text};
}

TEST(AnkiStateCommand, AnswersReadyOrUnreachableNeverAnError) {
    {
        // Each AnkiStandIn lives only inside its block, so the call between blocks finds nothing
        // listening. Every outcome, even an error reply or silence, is a successful answer whose
        // text is the JSON string "ready" or "unreachable".
        AnkiStandIn anki;
        EXPECT_EQ(call_anki_state(), std::make_pair(true, std::string("\"ready\"")));
    }
    EXPECT_EQ(call_anki_state(), std::make_pair(true, std::string("\"unreachable\"")));
    {
        AnkiStandIn anki({"--reply", R"({"result": null, "error": "collection is not available"})"});
        EXPECT_EQ(call_anki_state(), std::make_pair(true, std::string("\"unreachable\"")));
    }
    {
        AnkiStandIn anki({"--silent"});
        EXPECT_EQ(call_anki_state(), std::make_pair(true, std::string("\"unreachable\"")));
    }
}

}  // namespace
}  // namespace parlova::cards
