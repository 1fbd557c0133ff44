#pragma once
// What the download pipeline tests share: a fresh home and log per test, the managed `Busy` state,
// a recorder of emitted events, the yt-dlp stand-in's scenario and a captured reply.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/pipeline.h"
#include "download/state.h"
#include "host/command.h"
#include "host/json.h"
#include "host/log.h"
#include "host/runtime.h"
#include "support/reply_capture.h"
#include "support/scratch.h"

namespace parlova::testing_support {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The `Busy` that DownloadTest registers, which the events are recorded against.
inline download::Busy& busy_state() { return host::state<download::Busy>(); }

// The events of one test, each with the value `Busy` had when it was emitted.
class EventRecorder {
public:
    struct Event {
        std::string name;
        Json payload;
        bool busy;
    };

    EventRecorder() {
        host::set_event_sink([this](const std::string& name, const std::string& payload) {
            bool busy = busy_state().flag.load();
            {
                std::lock_guard lock(m_);
                events_.push_back({name, Json::parse(payload), busy});
            }
            cv_.notify_all();
        });
    }
    ~EventRecorder() { host::set_event_sink(nullptr); }

    std::vector<Event> events() const {
        std::lock_guard lock(m_);
        return events_;
    }

    // The payloads' "kind" (and "stage") in order, as one readable list: "stage:looking progress done".
    std::string kinds() const {
        std::string out;
        for (auto& e : events()) {
            if (!out.empty()) out += ' ';
            out += e.payload.value("kind", "?");
            if (e.payload.contains("stage")) out += ":" + e.payload["stage"].get<std::string>();
        }
        return out;
    }

    // Waits until an event of that kind (and stage) has arrived.
    bool wait_for(const std::string& kind, std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] {
            for (auto& e : events_) {
                std::string k = e.payload.value("kind", "");
                if (e.payload.contains("stage")) k += ":" + e.payload["stage"].get<std::string>();
                if (k == kind || e.payload.value("kind", "") == kind) return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

using parlova::testing::Answer;
using parlova::testing::ReplyCapture;

// A test with its own home folder, log file and `Busy` state.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::reset_states_for_tests();
        host::manage(std::make_shared<download::Busy>());
        log::reset_for_tests();
        log_file_ = home_.root() / "parlova.log";
        auto out = log::Output::open_file(log_file_, true);
        ASSERT_TRUE(out);
        log::install(log::Config{}, *out);
        ::unsetenv("PARLOVA_STANDIN_SCRIPT");
        ::unsetenv("PARLOVA_STANDIN_ARGS");
        ::unsetenv("PARLOVA_STANDIN_PIDS");
        ::unsetenv("PARLOVA_STANDIN_VERSION");
        use_scenario("replay.sh");
    }
    void TearDown() override { log::reset_for_tests(); }

    void use_scenario(const std::string& name) {
        ::setenv("PARLOVA_YTDLP_SCENARIO",
                 (std::string(PARLOVA_SOURCE_DIR) + "/tests/download/standins/" + name).c_str(), 1);
    }

    // The replay stand-in's script for this test.
    void script(const std::string& text) {
        auto p = home_.root() / "script.txt";
        write_file(p, text);
        ::setenv("PARLOVA_STANDIN_SCRIPT", p.c_str(), 1);
    }

    std::string log_text() const { return read_file(log_file_); }
    bool busy() const { return busy_state().flag.load(); }

    parlova::testing::ScratchHome home_;
    EventRecorder recorder_;
    std::filesystem::path log_file_;
};

// A fetch answered the way the download command answers: null, or the error text.
inline void download_answering(download::Busy& busy, std::string_view pasted, const host::Reply& reply) {
    if (auto run = download::run_download(busy, pasted)) reply.ok(nullptr);
    else reply.err(run.error());
}

}  // namespace parlova::testing_support
