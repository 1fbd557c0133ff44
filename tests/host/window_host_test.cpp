// The portable host over a stand-in for the toolkit: a backend whose loop is a queue on the test's
// thread and whose view is a record of the scripts it was given. The page's side is played by
// functions posted to that loop, which call the host as a toolkit's callbacks would.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

#include "asset_table.h"
#include "host/app_host.h"
#include "host/backend.h"
#include "host/runtime.h"

namespace parlova::host {
namespace {

// What the stand-in saw; shared with the test, since the host owns the backend.
struct Seen {
    // Each backend call appends its name, and the setup hook appends "setup". This lets tests
    // compare the exact order of the run's steps.
    std::vector<std::string> steps;
    // A copy of what open received, still readable after run returns.
    WindowSetup setup;
    std::vector<std::string> scripts;
    // Set only when open succeeds. The page function reaches the host through it.
    BackendHost* host = nullptr;
    // Filled in by the backend's constructor. It lets the page code queue work onto the loop after
    // the App has taken ownership of the backend.
    std::function<void(std::function<void()>)> post;  // onto the stand-in's loop
};

class StandInBackend final : public Backend {
public:
    StandInBackend(std::shared_ptr<Seen> seen, std::optional<std::string> open_fails)
        : seen_(std::move(seen)), open_fails_(std::move(open_fails)) {
        // This captures the backend itself, so calling seen->post is valid only while the backend
        // exists.
        seen_->post = [this](std::function<void()> fn) { post(std::move(fn)); };
    }

    // The page's side, run on the loop once the first page is loaded.
    std::function<void(BackendHost&)> page;

    // The host puts this name into the bridge script where the channel goes, as the first test
    // checks.
    std::string channel_script() const override { return "standInChannel"; }

    // When open_fails is set, only the step is recorded and the error is returned; setup and host
    // stay unset.
    std::expected<void, std::string> open(const WindowSetup& setup, BackendHost& host) override {
        seen_->steps.push_back("open");
        if (open_fails_) return std::unexpected(*open_fails_);
        seen_->setup = setup;
        seen_->host = &host;
        return {};
    }
    void load(const std::string& address) override {
        seen_->steps.push_back("load " + address);
        // The page function is queued, not called, so it runs only once run has started the loop.
        if (page) post([this] { page(*seen_->host); });
    }
    // Runs queued functions one at a time on the calling thread, outside the lock, so they can
    // post more. Once quit is called, the loop stops even with work still queued, and run returns
    // the code given to quit.
    int run() override {
        seen_->steps.push_back("run");
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return quitting_ || !queue_.empty(); });
                if (quitting_) break;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
        seen_->steps.push_back("loop ended");
        return code_;
    }
    void quit(int code) override {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        code_ = code;
        ready_.notify_one();
    }
    void post(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
        ready_.notify_one();
    }
    // Records each script and never calls the callback.
    void evaluate(const std::string& script, std::function<void(std::string)>) override {
        seen_->scripts.push_back(script);
    }

private:
    std::shared_ptr<Seen> seen_;
    std::optional<std::string> open_fails_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool quitting_ = false;
    int code_ = -1;
};

// Two fixed assets. The static keeps the table alive for every App built from it.
const assets::Fixture& site() {
    static assets::Fixture f({{"/index.html", "<!doctype html>shell"}, {"/_app/start.js", "export {}"}});
    return f;
}

Context context() {
    Context c;
    c.assets = site().table();
    // Version 0.1.0 is what WindowSetup.package must carry back, as the first test checks.
    c.package = {"glimt", {0, 1, 0, "0.1.0"}};
    c.acl = {"main", event_command_names()};
    c.asset_scope = [] { return std::filesystem::path(); };
    return c;
}

// One answer to a page request, compared by value after sorting.
struct Answered {
    bool ok;
    std::string text;
    bool operator==(const Answered&) const = default;
};

class PortableHost : public ::testing::Test {
protected:
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();

    // A host over the stand-in whose setup hook records its step and then gives `setup_result`.
    App build(std::function<void(BackendHost&)> page, std::optional<std::string> open_fails = {},
              std::expected<void, std::string> setup_result = {}) {
        auto backend = std::make_unique<StandInBackend>(seen, std::move(open_fails));
        backend->page = std::move(page);
        Builder builder;
        builder.plugin(Plugin::ChildProcess).plugin(Plugin::Opener).plugin(Plugin::Updater);
        // Captures the fixture, so the hook writes into whichever Seen is current when setup runs.
        builder.setup([this, setup_result] {
            seen->steps.push_back("setup");
            return setup_result;
        });
        builder.invoke_handler([](Call call) {
            if (call.name != "echo") return false;
            call.reply.ok(std::get<Json>(call.body));
            return true;
        });
        auto app = builder.build(context(), std::move(backend));
        EXPECT_TRUE(app.has_value());
        return std::move(*app);
    }
};

TEST_F(PortableHost, ARunOpensTheWindowCallsTheSetupHookLoadsTheAppAndEndsAfterTheLoopWithTheExitHooks) {
    // The page closes the window at once, so the loop ends with code 0.
    App app = build([](BackendHost& host) { host.window_closed(); });
    // Registers a hook that run calls after the loop ends, which is why "exit hook" comes last.
    on_before_exit([this] { seen->steps.push_back("exit hook"); });
    EXPECT_EQ(app.run(), 0);
    EXPECT_EQ(seen->steps, (std::vector<std::string>{"open", "setup", "load app://localhost/", "run", "loop ended",
                                                     "exit hook"}));

    const WindowSetup& w = seen->setup;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Parlova");
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(960, 680));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(640, 480));
    EXPECT_TRUE(w.autoplay);
    EXPECT_EQ(w.package.version.text, "0.1.0");
    // storage_dir is optional; its last component is checked only when it is present.
    if (w.storage_dir) EXPECT_EQ(w.storage_dir->filename(), "webview");
    // The bridge script as the page gets it: the backend's channel and the asset server's address.
    EXPECT_NE(w.bridge_script.find("const post = standInChannel;"), std::string::npos);
    EXPECT_NE(w.bridge_script.find("const assetBase = \"http://127.0.0.1:"), std::string::npos);
    // No placeholder may survive substitution.
    EXPECT_EQ(w.bridge_script.find("@CHANNEL@"), std::string::npos);
    EXPECT_EQ(w.bridge_script.find("@ASSET_BASE@"), std::string::npos);
}

TEST_F(PortableHost, AWindowThatCannotOpenOrAFailingSetupHookStopsTheRunWithCode101AndOneLine) {
    struct Case {
        const char* name;
        std::optional<std::string> open_fails;
        std::expected<void, std::string> setup_result;
        std::vector<std::string> steps;
        const char* line;
    } cases[] = {
        {"the window cannot open", "the web view could not be created: no runtime", {}, {"open"},
         "error while running Parlova: the web view could not be created: no runtime\n"},
        {"the setup hook fails", std::nullopt, std::unexpected(std::string("the log folder cannot be made")),
         {"open", "setup"}, "error while running Parlova: the log folder cannot be made\n"},
    };
    for (auto& c : cases) {
        // A fresh Seen for each case keeps each case's steps separate. The steps stop where the
        // failure happens, and the loop is never run.
        seen = std::make_shared<Seen>();
        App app = build({}, c.open_fails, c.setup_result);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app.run(), 101) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line) << c.name;
        EXPECT_EQ(seen->steps, c.steps) << c.name;
    }
}

TEST_F(PortableHost, WhatTheViewAsksIsAnsweredByTheHostsRules) {
    std::vector<Answered> answers;
    std::expected<StoredPage, std::string> page = std::unexpected(std::string("not asked"));
    std::vector<bool> navigations;
    // The page function plays the web view. It asks for a page, tries navigations, commits the
    // page, then sends five messages and records each answer.
    App app = build([&](BackendHost& host) {
        page = host.serve("app://localhost/watch?id=x");
        navigations = {host.allow_navigation("app://localhost/watch"), host.allow_navigation("about:blank"),
                       host.allow_navigation("http://127.0.0.1:2/elsewhere"),
                       host.allow_new_window("app://localhost/")};
        host.page_committed();
        auto answer = [&](bool ok, std::string text) {
            answers.push_back({ok, std::move(text)});
            // Closed after what the answers queued meanwhile (the event's delivery).
            if (answers.size() == 5) seen->post([&host] { host.window_closed(); });
        };
        // Message 1 reaches the echo handler. Message 2 is refused for coming from a sub-frame,
        // message 3 for its origin and message 4 by the ACL.
        host.receive(R"({"cmd":"echo","args":{"n":1}})", "app://localhost/", true, answer);
        host.receive(R"({"cmd":"echo","args":{"n":2}})", "app://localhost/", false, answer);
        host.receive(R"({"cmd":"echo","args":{"n":3}})", "http://127.0.0.1:2/", true, answer);
        host.receive(R"({"cmd":"child_process.spawn","args":{}})", "app://localhost/", true, answer);
        // Listening registers handler 7, and the listen call answers 7. An event emitted after
        // that is delivered to [7] through evaluate.
        host.receive(R"({"cmd":"event.listen","args":{"event":"download","handler":7}})", "app://localhost/", true,
                     [&, answer](bool ok, std::string text) {
                         // Once the listener is held, an event from the program reaches it.
                         emit("download", Json{{"kind", "done"}});
                         answer(ok, std::move(text));
                     });
    });
    EXPECT_EQ(app.run(), 0);

    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->body, "<!doctype html>shell");
    EXPECT_EQ(navigations, (std::vector<bool>{true, true, false, false}));

    // The handler's answer comes from its worker, after the refusals given at once.
    std::sort(answers.begin(), answers.end(), [](auto& a, auto& b) { return a.text < b.text; });
    EXPECT_EQ(answers, (std::vector<Answered>{
                           {true, "7"},
                           {false, "command child_process.spawn is not allowed for the window main"},
                           {false, "command echo is not allowed on a sub-frame of app://localhost/"},
                           {false, "command echo is not allowed on http://127.0.0.1:2/"},
                           {true, R"({"n":1})"},
                       }));
    // The single emit becomes exactly one evaluated script, addressed to listener 7.
    EXPECT_EQ(seen->scripts, (std::vector<std::string>{
                                 R"(window.__PARLOVA_DELIVER__ && window.__PARLOVA_DELIVER__([7], {"kind":"done"});)"}));
}

}  // namespace
}  // namespace parlova::host
