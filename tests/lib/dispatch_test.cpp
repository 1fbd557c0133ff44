#include <gtest/gtest.h>

#include <fstream>

#include "app_env.h"
#include "lib/dispatch.h"
#include "support/reply_capture.h"

namespace fs = std::filesystem;
using namespace parlova;

namespace {

// A dispatched call and what it was answered: whether, how, and how many times.
struct Recorded {
    struct Seen {
        bool answered = false;
        bool ok = false;
        std::string text;
        std::size_t count = 0;
    };
    parlova::testing::ReplyCapture capture;
    host::Call call;

    // `capture` is declared before `call`, so it is initialized first; `call` is built from it in
    // this initializer.
    Recorded(std::string name, const std::string& body_json) : call(capture.call(std::move(name), body_json)) {}
    Seen get() const {
        const auto a = capture.answer();
        // An unanswered call gives a default `Seen`: not answered, and a count of 0.
        return a ? Seen{true, a->ok, a->text, capture.count()} : Seen{};
    }
};

class Dispatcher : public parlova::testing::AppEnv {};

}  // namespace

// The embedded NUL keeps "flag\0" at length 5, so it must not match "flag". Only exact names reach
// a command.
TEST(CommandTable, RefusesEveryNameThatIsNotExactlyACommand) {
    // Letter case, one character more or less, lengths without commands, other separators.
    const std::string_view refused[] = {
        "Play", "plays", "pla", "", "FLAG", "flag-line", "show_folders", "install_updat", "update_waiting_",
        "watch ", "event.listen", std::string_view("flag\0", 5),
    };
    for (auto name : refused) EXPECT_EQ(command_run(name), std::nullopt) << '"' << name << '"';
}

TEST_F(Dispatcher, LeavesOtherNamesUntouchedForTheHost) {
    for (const char* name : {"Play", "plays", "downloadin", "show_folders"}) {
        Recorded r(name, R"({"id":"abcdefghijk"})");
        // Unhandled names return false with the call's name and body left as they were, so the
        // host can route the call on; draining the runtime shows no answer was queued either.
        EXPECT_FALSE(dispatch_command(r.call)) << name;
        host::drain_runtime();
        EXPECT_FALSE(r.get().answered) << name;
        EXPECT_EQ(r.call.name, name);
        EXPECT_EQ(std::get<Json>(r.call.body), Json::parse(R"({"id":"abcdefghijk"})"));
    }
}

TEST_F(Dispatcher, InlineCommandsAnswerBeforeTheDispatcherReturns) {
    Recorded down("downloading", "{}");
    ASSERT_TRUE(dispatch_command(down.call));
    EXPECT_TRUE(down.get().ok);
    EXPECT_EQ(down.get().text, "false");

    // Setting `Busy`'s flag changes the very next `downloading` answer to true, so the command
    // reads the shared state on each call.
    host::state<download::Busy>().flag = true;
    Recorded busy("downloading", "{}");
    ASSERT_TRUE(dispatch_command(busy.call));
    EXPECT_EQ(busy.get().text, "true");

    Recorded none("update_waiting", "{}");
    ASSERT_TRUE(dispatch_command(none.call));
    EXPECT_TRUE(none.get().ok);
    EXPECT_EQ(none.get().text, "null");

    {
        auto& pending = host::state<update::Pending>();
        std::lock_guard lock(pending.mutex);
        pending.update = update::PendingUpdate{.version = "0.2.0", .current_version = "0.1.0"};
    }
    // The same version is answered on both calls, so `update_waiting` leaves the pending update in
    // place.
    for (int i = 0; i < 2; ++i) {  // copied, not taken: it stays offered
        Recorded offered("update_waiting", "{}");
        ASSERT_TRUE(dispatch_command(offered.call));
        EXPECT_EQ(offered.get().text, "\"0.2.0\"");
    }
}

TEST_F(Dispatcher, ArgumentsThatDoNotConvertFailBeforeTheBodyRuns) {
    const std::string id = "abcdefghijk";
    fs::create_directories(video_dir(id));
    std::ofstream(video_dir(id) / "flags.json") << "[1]";

    struct Case {
        const char* name;
        std::string body;
        const char* error;
    } cases[] = {
        {"flag", R"({"id":"abcdefghijk"})",
         "invalid args `atMs` for command `flag`: command flag missing required key atMs"},
        {"flag", R"({"id":"abcdefghijk","atMs":1234.0})",
         "invalid args `atMs` for command `flag`: invalid type: floating point `1234.0`, expected u64"},
        {"unflag", R"({"id":"abcdefghijk","line":-1})",
         "invalid args `line` for command `unflag`: invalid value: integer `-1`, expected u64"},
        {"flag_line", R"({"line":1})",
         "invalid args `id` for command `flag_line`: command flag_line missing required key id"},
    };
    for (const auto& c : cases) {
        Recorded r(c.name, c.body);
        ASSERT_TRUE(dispatch_command(r.call)) << c.name;
        auto a = r.get();
        EXPECT_TRUE(a.answered) << c.name;
        EXPECT_FALSE(a.ok) << c.name;
        EXPECT_EQ(a.text, c.error);
    }
    // After all four refusals, flags.json still holds [1] and no history file exists, which shows
    // no command body ran.
    std::ifstream in(video_dir(id) / "flags.json");
    std::string flags((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(flags, "[1]");
    EXPECT_FALSE(fs::exists(root_ / "data" / "com.kelvo.glimt" / "history.jsonl"));
}

TEST_F(Dispatcher, AWholeNumberCountIsAcceptedWhereItsFractionFormIsNot) {
    // This is the refused call from above with atMs written as 1234 instead of 1234.0; it gets
    // past conversion. Only the absence of "invalid args" is checked, not what the body then
    // answers.
    Recorded r("flag", R"({"id":"abcdefghijk","atMs":1234})");
    ASSERT_TRUE(dispatch_command(r.call));
    auto a = r.get();
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(a.text.find("invalid args"), std::string::npos) << a.text;
}

TEST_F(Dispatcher, TaskCommandsTakeTheCallUnreadAndAnswerFromTheirTask) {
    // The dispatcher accepts `watch` without `id`; its task reads the arguments and refuses it.
    Recorded r("watch", "{}");
    ASSERT_TRUE(dispatch_command(r.call));
    host::drain_runtime();
    auto a = r.get();
    ASSERT_TRUE(a.answered);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "invalid args `id` for command `watch`: command watch missing required key id");
    EXPECT_EQ(a.count, 1u);
}

TEST_F(Dispatcher, EveryHandledCallIsAnsweredExactlyOnce) {
    // Calls that fail at their first argument do no other work, so every command can be tried.
    struct Case {
        const char* name;
        const char* body;
    } cases[] = {
        {"play", "{}"},       {"flag", "{}"},        {"watch", "{}"},       {"unflag", "{}"},
        {"lookup", "{}"},     {"download", "{}"},    {"ielts_of", "{}"},    {"flag_line", "{}"},
        {"send_cards", "{}"}, {"downloading", "{}"}, {"update_waiting", "{}"},
    };
    // Each `Recorded` is kept behind a `unique_ptr`, so none is moved as the vector grows before
    // the drain answers the queued calls.
    std::vector<std::unique_ptr<Recorded>> calls;
    for (const auto& c : cases) {
        calls.push_back(std::make_unique<Recorded>(c.name, c.body));
        ASSERT_TRUE(dispatch_command(calls.back()->call)) << c.name;
    }
    // Every call is dispatched before the single drain, so inline answers and task answers are
    // counted together.
    host::drain_runtime();
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i]->get().count, 1u) << cases[i].name;
}
