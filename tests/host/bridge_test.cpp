// The bridge's rules without a window: the test thread plays the window's thread, running what the
// bridge posts to it, and a small command handler stands for the program's dispatcher.
#include "host/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace parlova::host {
namespace {

using namespace std::chrono_literals;

struct Answered {
    bool ok = false;
    std::string text;
    bool on_window = false;
};

class BridgeRules : public ::testing::Test {
protected:
    BridgeRules() : window_thread(std::this_thread::get_id()) {}

    static std::vector<std::string> plugin_commands() {
        std::vector<std::string> names;
        for (auto p : {Plugin::ChildProcess, Plugin::Opener, Plugin::Updater})
            for (auto& name : plugin_command_names(p)) names.push_back(name);
        return names;
    }

    // The program's side: "echo" answers its arguments, "bytes" the size of its raw body,
    // "held" waits until the test lets it go, "throws" throws; other names are not taken.
    bool handle(Call call) {
        {
            std::lock_guard lock(mutex);
            handler_threads.push_back(std::this_thread::get_id());
        }
        if (call.name == "echo") {
            call.reply.ok(std::get<Json>(call.body));
        } else if (call.name == "bytes") {
            const auto* raw = std::get_if<RawBody>(&call.body);
            call.reply.ok(raw ? Json(raw->bytes.size()) : Json("not raw"));
        } else if (call.name == "held") {
            release_seen.wait();
            call.reply.ok("held");
        } else if (call.name == "throws") {
            throw std::runtime_error("boom");
        } else {
            return false;
        }
        return true;
    }

    std::unique_ptr<Bridge> make() {
        return std::make_unique<Bridge>(
            AccessControl{.window = "main", .open = event_command_names()}, plugin_commands(), [this](Call c) { return handle(std::move(c)); },
            WindowPrimitives{
                .post_to_window =
                    [this](std::function<void()> fn) {
                        {
                            std::lock_guard lock(mutex);
                            posted.push_back(std::move(fn));
                        }
                        wake.notify_all();
                    },
                .evaluate =
                    [this](const std::string& script, std::function<void(std::string)> failed) {
                        scripts.push_back(script);
                        failures.push_back(std::move(failed));
                    },
            });
    }

    // Sends one message from a page; its answer lands in `answers` in the order answers arrive.
    void send(Bridge& bridge, std::string_view message, std::string_view page = "app://localhost/watch?id=x") {
        bridge.receive(message, page, [this](bool ok, std::string text) {
            answers.push_back({ok, std::move(text), std::this_thread::get_id() == window_thread});
        });
    }

    // Runs what was posted to the window until `count` answers have arrived (or a generous wait ran out).
    bool pump_until_answers(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (answers.size() < count) {
            std::deque<std::function<void()>> batch;
            {
                std::unique_lock lock(mutex);
                if (!wake.wait_until(lock, deadline, [&] { return !posted.empty(); })) return false;
                batch.swap(posted);
            }
            for (auto& fn : batch) fn();
        }
        return true;
    }

    // Runs whatever is posted to the window by now.
    void pump_posted() {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(posted);
        }
        for (auto& fn : batch) fn();
    }

    Answered one(std::string_view message, std::string_view page = "app://localhost/") {
        answers.clear();
        auto bridge = make();
        send(*bridge, message, page);
        EXPECT_TRUE(pump_until_answers(1)) << message;
        return answers.empty() ? Answered{} : answers.front();
    }

    std::thread::id window_thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> posted;
    std::vector<std::thread::id> handler_threads;
    std::vector<Answered> answers;
    std::vector<std::string> scripts;
    std::vector<std::function<void(std::string)>> failures;  // beside each script, what runs if it fails
    // Lets the "held" command answer. A promise rather than std::latch: this compiler's latch for
    // Windows can miss its wake-up and leave the worker waiting for good.
    std::promise<void> released;
    std::shared_future<void> release_seen = released.get_future().share();
};

TEST_F(BridgeRules, EachCallIsCheckedRoutedAndAnsweredWithItsTextOnTheWindowsThread) {
    struct Case {
        const char* sentence;
        std::string message;
        std::string page;
        bool ok;
        std::string text;
    };
    const std::string not_bridge = "the call did not come through the app's bridge";
    const Case cases[] = {
        {"an answer keeps the key order the program wrote", R"({"cmd":"echo","args":{"z":1,"a":[true,null],"m":"é"}})",
         "app://localhost/", true, R"({"z":1,"a":[true,null],"m":"é"})"},
        {"a call without args gets an empty object", R"({"cmd":"echo"})", "app://localhost", true, "{}"},
        {"a raw body reaches the handler as bytes", R"({"cmd":"bytes","raw":[0,255,7]})", "app://localhost/", true, "3"},
        {"a text that is not JSON is refused", "{cmd:", "app://localhost/", false, not_bridge},
        {"an empty message is refused", "", "app://localhost/", false, not_bridge},
        {"a message that is not an object is refused", R"(["echo"])", "app://localhost/", false, not_bridge},
        {"arguments nested 100,000 deep are refused",
         R"({"cmd":"echo","args":{"picks":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}",
         "app://localhost/", false, not_bridge},
        {"a name that is not a text is refused", R"({"cmd":5})", "app://localhost/", false, not_bridge},
        {"raw bytes that are texts are refused", R"({"cmd":"bytes","raw":["x"]})", "app://localhost/", false, not_bridge},
        {"raw bytes past 255 are refused", R"({"cmd":"bytes","raw":[256]})", "app://localhost/", false, not_bridge},
        {"negative raw bytes are refused", R"({"cmd":"bytes","raw":[-1]})", "app://localhost/", false, not_bridge},
        {"fractional raw bytes are refused", R"({"cmd":"bytes","raw":[1.5]})", "app://localhost/", false, not_bridge},
        {"a raw body that is not a list is refused", R"({"cmd":"bytes","raw":{"0":1}})", "app://localhost/", false, not_bridge},
        {"another origin may not call", R"({"cmd":"echo"})", "http://127.0.0.1:9/x", false,
         "command echo is not allowed on http://127.0.0.1:9/x"},
        {"an origin that only begins like the app's may not call", R"({"cmd":"echo"})", "app://localhost.evil/", false,
         "command echo is not allowed on app://localhost.evil/"},
        {"a view without a page may not call", R"({"cmd":"echo"})", "", false, "command echo is not allowed on "},
        {"plug-in commands are refused", R"({"cmd":"child_process.spawn","args":{"program":"sh"}})", "app://localhost/",
         false, "command child_process.spawn is not allowed for the window main"},
        {"other event names are refused", R"({"cmd":"event.other"})", "app://localhost/", false,
         "command event.other is not allowed for the window main"},
        {"names the handler does not take are not found", R"({"cmd":"nope"})", "app://localhost/", false,
         "command nope not found"},
        {"a handler that throws still answers", R"({"cmd":"throws"})", "app://localhost/", false,
         "command throws failed: boom"},
        {"a listener needs its number", R"({"cmd":"event.listen","args":{"event":"download"}})", "app://localhost/",
         false, "invalid args `handler` for command `event.listen`: command event.listen missing required key handler"},
        {"event names are checked", R"({"cmd":"event.emit","args":{"event":"a b"}})", "app://localhost/", false,
         "invalid event name `a b`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed"},
        {"event built-ins read no raw body", R"({"cmd":"event.emit","raw":[1]})", "app://localhost/", false,
         "invalid args `event` for command `event.emit`: command event.emit expected a value for key event but "
         "the IPC call used a bytes payload"},
        {"an event emitted with args that are no object has no event", R"({"cmd":"event.emit","args":[1]})",
         "app://localhost/", false,
         "invalid args `event` for command `event.emit`: command event.emit missing required key event"},
    };
    for (const auto& c : cases) {
        auto got = one(c.message, c.page);
        EXPECT_EQ(got.ok, c.ok) << c.sentence;
        EXPECT_EQ(got.text, c.text) << c.sentence;
        EXPECT_TRUE(got.on_window) << c.sentence;
    }
}

TEST_F(BridgeRules, TheHandlerRunsOffTheWindowsThreadAndItsAnswersKeepCallOrder) {
    auto bridge = make();
    send(*bridge, R"({"cmd":"held"})");
    for (int i = 0; i < 20; ++i) send(*bridge, R"({"cmd":"echo","args":)" + std::to_string(i) + "}");
    // While the first call holds the worker, the window's thread stays free: event built-ins answer.
    send(*bridge, R"({"cmd":"event.listen","args":{"event":"download","handler":1}})");
    ASSERT_TRUE(pump_until_answers(1));
    EXPECT_EQ(answers[0].text, "1");
    released.set_value();
    ASSERT_TRUE(pump_until_answers(22));
    EXPECT_EQ(answers[1].text, "\"held\"");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(answers[2 + i].text, std::to_string(i));
    std::lock_guard lock(mutex);
    ASSERT_EQ(handler_threads.size(), 21u);
    for (auto id : handler_threads) EXPECT_NE(id, window_thread);
}

TEST_F(BridgeRules, EventsReachTheCurrentPagesListenersInTheOrderTheyWereEmitted) {
    auto bridge = make();
    send(*bridge, R"({"cmd":"event.listen","args":{"event":"download","handler":3}})");
    send(*bridge, R"({"cmd":"event.listen","args":{"event":"download","handler":5}})");
    send(*bridge, R"({"cmd":"event.listen","args":{"event":"update","handler":7}})");
    ASSERT_TRUE(pump_until_answers(3));

    // From other threads, one after another: the order of emission is the order of delivery.
    for (int i = 0; i < 3; ++i) std::thread([&, i] { bridge->emit("download", std::to_string(i)); }).join();
    bridge->emit("nobody-listens", "0");
    bridge->emit("update", R"("9.9.9")");
    pump_posted();
    EXPECT_EQ(scripts, (std::vector<std::string>{delivery_script({3, 5}, "0"), delivery_script({3, 5}, "1"),
                                                 delivery_script({3, 5}, "2"), delivery_script({7}, R"("9.9.9")")}));

    // The page's own events: to every listener, or to the window by its label.
    scripts.clear();
    send(*bridge, R"({"cmd":"event.unlisten","args":{"event":"download","eventId":3}})");
    send(*bridge, R"({"cmd":"event.emit","args":{"event":"download","payload":{"b":1,"a":2}}})");
    send(*bridge, R"({"cmd":"event.emit_to","args":{"target":"main","event":"download"}})");
    send(*bridge, R"({"cmd":"event.emit_to","args":{"target":{"label":"main"},"event":"download","payload":1}})");
    send(*bridge, R"({"cmd":"event.emit_to","args":{"target":"elsewhere","event":"download","payload":2}})");
    ASSERT_TRUE(pump_until_answers(8));
    EXPECT_EQ(scripts, (std::vector<std::string>{delivery_script({5}, R"({"b":1,"a":2})"), delivery_script({5}, "null"),
                                                 delivery_script({5}, "1")}));

    // A new page starts without listeners.
    scripts.clear();
    bridge->page_changed();
    bridge->emit("download", "3");
    pump_posted();
    EXPECT_TRUE(scripts.empty());
}

// An "echo" message whose answer, the JSON text of a string, is `bytes` long.
std::string echo_of_size(std::size_t bytes) {
    return R"({"cmd":"echo","args":")" + std::string(bytes - 2, 'x') + "\"}";
}

// The object a held answer's script hands to the page, read back as JSON.
Json handed_object(const std::string& script) {
    const std::string_view opening = "window.__PARLOVA_ANSWER__(", closing = ");";
    EXPECT_TRUE(script.starts_with(opening) && script.ends_with(closing)) << script.substr(0, 80);
    return Json::parse(script.substr(opening.size(), script.size() - opening.size() - closing.size()));
}

TEST_F(BridgeRules, LargeAnswersReachThePageAsAScriptJustBeforeTheirMarkerAndSmallAnswersAndRefusalsDoNot) {
    struct Case {
        const char* sentence;
        std::string message;
        bool ok;
        bool held;
    };
    const Case cases[] = {
        {"an answer of the held size is handed over as text", echo_of_size(kHeldAnswerBytes), true, false},
        {"an answer one byte longer is held", echo_of_size(kHeldAnswerBytes + 1), true, true},
        {"an answer of several MiB is held", echo_of_size(5 << 20), true, true},
        {"a long refusal stays a refusal",
         R"({"cmd":")" + std::string(kHeldAnswerBytes + 10, 'n') + R"("})", false, false},
    };
    for (const auto& c : cases) {
        answers.clear();
        scripts.clear();
        auto bridge = make();
        send(*bridge, c.message);
        ASSERT_TRUE(pump_until_answers(1)) << c.sentence;
        const auto& got = answers.front();
        EXPECT_EQ(got.ok, c.ok) << c.sentence;
        if (!c.held) {
            EXPECT_GT(got.text.size(), kHeldAnswerBytes - 10) << c.sentence;
            EXPECT_NE(got.text.front(), kHeldAnswerMarker) << c.sentence;
            EXPECT_TRUE(scripts.empty()) << c.sentence;
            continue;
        }
        // The marker, then a token of 128 bits as hex; the script naming it ran before the reply.
        ASSERT_EQ(got.text.size(), 33u) << c.sentence;
        EXPECT_EQ(got.text.front(), kHeldAnswerMarker) << c.sentence;
        EXPECT_EQ(got.text.find_first_not_of("0123456789abcdef", 1), std::string::npos) << c.sentence;
        ASSERT_EQ(scripts.size(), 1u) << c.sentence;
        const Json handed = handed_object(scripts.front());
        EXPECT_EQ(handed["token"], got.text.substr(1)) << c.sentence;
        EXPECT_EQ(handed["value"], Json::parse(c.message)["args"]) << c.sentence;
    }
}

TEST_F(BridgeRules, AHeldAnswerIsHandedOverAsItsValueUnlessAScriptWouldReadItOtherwise) {
    struct Case {
        const char* sentence;
        std::string text;
        bool as_value;
        Json expected;
    };
    const Case cases[] = {
        {"plain data goes as the value", R"({"lines":[{"text":"it's a \"test\" \\ ok","startMs":1}]})", true,
         Json::parse(R"({"lines":[{"text":"it's a \"test\" \\ ok","startMs":1}]})")},
        {"line and paragraph separators stay inside the value's strings", "[\"a\u2028b\u2029c\"]", true,
         Json::array({"a\u2028b\u2029c"})},
        {"a key __proto__ goes as text, so it stays a plain member", R"({"__proto__":{"polluted":true}})", false,
         R"({"__proto__":{"polluted":true}})"},
        {"an escaped key that reads __proto__ goes as text", R"({"\u005f_proto__":1})", false,
         R"({"\u005f_proto__":1})"},
        {"any escape of that form goes as text", R"(["\u0001"])", false, R"(["\u0001"])"},
        {"ill-formed UTF-8 is repaired", "[\"a\xff" "b\"]", true, Json::array({"a\xEF\xBF\xBD" "b"})},
        {"ill-formed UTF-8 is repaired in a text too", "[\"__proto__\xC0\"]", false, "[\"__proto__\xEF\xBF\xBD\"]"},
    };
    // A long text that goes as text, with escapes and characters of several bytes throughout.
    std::string long_text = "[";
    while (long_text.size() < 300'000) long_text += R"("__proto__ \ "q"  中文 é",)";
    long_text += "0]";
    const Case long_case{"a long text goes as text whole", long_text, false, long_text};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back(long_case);
    for (const auto& c : all) {
        const std::string script = held_answer_script("0123abcd", c.text);
        // The script asks for about the room it takes, not the most an escaped text could take.
        EXPECT_LT(script.capacity(), 2 * script.size() + 1024) << c.sentence;
        const Json handed = handed_object(script);
        EXPECT_EQ(handed["token"], "0123abcd") << c.sentence;
        EXPECT_EQ(handed.contains("value"), c.as_value) << c.sentence;
        EXPECT_EQ(handed.contains("text"), !c.as_value) << c.sentence;
        EXPECT_EQ(c.as_value ? handed["value"] : handed["text"], c.expected) << c.sentence;
    }
}

TEST(DeliveryScript, HandsAPayloadOverAsItsValueUnlessAScriptWouldReadItOtherwise) {
    struct Case {
        const char* sentence;
        std::string payload;
        std::string script;
    } cases[] = {
        {"plain data goes as the value", R"({"kind":"done","id":"abc"})",
         R"(window.__PARLOVA_DELIVER__ && window.__PARLOVA_DELIVER__([3,5], {"kind":"done","id":"abc"});)"},
        {"a key __proto__ goes as text", R"({"__proto__":{"polluted":true}})",
         R"(window.__PARLOVA_DELIVER__ && window.__PARLOVA_DELIVER__([3,5], null, "{\"__proto__\":{\"polluted\":true}}");)"},
        {"an escape that may spell it goes as text", R"({"\u005f_proto__":1})",
         R"(window.__PARLOVA_DELIVER__ && window.__PARLOVA_DELIVER__([3,5], null, "{\"\\u005f_proto__\":1}");)"},
        {"ill-formed UTF-8 is repaired", "[\"a\xff\"]",
         "window.__PARLOVA_DELIVER__ && window.__PARLOVA_DELIVER__([3,5], [\"a\xEF\xBF\xBD\"]);"},
    };
    for (const auto& c : cases) EXPECT_EQ(delivery_script({3, 5}, c.payload), c.script) << c.sentence;
}

TEST_F(BridgeRules, AHeldAnswerWhoseScriptFailsIsFollowedByItsReasonUnderTheSameToken) {
    auto bridge = make();
    send(*bridge, echo_of_size(kHeldAnswerBytes + 100));
    ASSERT_TRUE(pump_until_answers(1));
    ASSERT_EQ(scripts.size(), 1u);
    ASSERT_TRUE(failures[0]) << "a held answer's script says when it fails";
    failures[0]("SyntaxError: Unexpected token '\"'");
    ASSERT_EQ(scripts.size(), 2u);
    const Json handed = handed_object(scripts[1]);
    EXPECT_EQ(handed["token"], answers[0].text.substr(1));
    EXPECT_EQ(handed["error"], "SyntaxError: Unexpected token '\"'");
    EXPECT_FALSE(failures[1]) << "nothing follows the reason";
}

TEST_F(BridgeRules, EachHeldAnswerHasATokenOfItsOwnAndNoneGoesToAPageThatHasGone) {
    auto bridge = make();
    for (int i = 0; i < 3; ++i) send(*bridge, echo_of_size(kHeldAnswerBytes + 100));
    ASSERT_TRUE(pump_until_answers(3));
    ASSERT_EQ(scripts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(handed_object(scripts[i])["token"], answers[i].text.substr(1));
    EXPECT_NE(answers[0].text, answers[1].text);
    EXPECT_NE(answers[1].text, answers[2].text);

    // An answer that comes after the page that asked for it has gone is not handed over.
    answers.clear();
    scripts.clear();
    send(*bridge, R"({"cmd":"held"})");
    bridge->page_changed();
    released.set_value();
    ASSERT_TRUE(pump_until_answers(1));
    EXPECT_TRUE(answers[0].ok) << "a small answer still goes to whoever holds the reply";
    answers.clear();
    send(*bridge, R"({"cmd":"echo","args":")" + std::string(kHeldAnswerBytes, 'y') + "\"}");
    // The message arrived on the old page; the view commits a new one before the answer is back.
    bridge->page_changed();
    ASSERT_TRUE(pump_until_answers(1));
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].text, "the page that made the call has gone");
    EXPECT_TRUE(scripts.empty());
}

}  // namespace
}  // namespace parlova::host
