// The asset server under a load any local process can send, in a process limited to 1,024
// descriptors (the usual desktop limit): thousands of connections closed right after their answer,
// with and without the token, and more idle and slow-header connections than the limit. Afterwards
// the server's process holds the descriptors it held before, and the server still answers.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <string_view>
#include <stdexcept>
#include <vector>

#include "host/asset_server.h"
#include "support/loopback_client.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parlova::host {
namespace {

constexpr rlim_t kDescriptorLimit = 1024;

// The server in a child process of its own under the descriptor limit, so the test's own
// connections do not count against it. The child reports its port and token, then serves until
// the test ends it; on the test's word it takes every descriptor left to it, and gives them back.
class ServerProcess {
public:
    ServerProcess(const fs::path& library, AssetServer::Options options) {
        int report[2], orders[2];
        if (::pipe(report) != 0 || ::pipe(orders) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(orders[1]);
            rlimit limit{kDescriptorLimit, kDescriptorLimit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
            auto started = AssetServer::start([library] { return library; }, options);
            if (!started) ::_exit(3);
            std::string line = fmt::format("{} {}\n", (*started)->port(), (*started)->token());
            if (::write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
            std::vector<int> taken;
            for (char order; ::read(orders[0], &order, 1) == 1;) {
                if (order == 'f')
                    for (int fd; (fd = ::dup(orders[0])) >= 0;) taken.push_back(fd);
                if (order == 'r') {
                    for (int fd : taken) ::close(fd);
                    taken.clear();
                }
                if (::write(report[1], &order, 1) != 1) ::_exit(5);
            }
            for (;;) ::pause();  // ended by the test's SIGKILL
        }
        ::close(orders[0]);
        orders_ = orders[1];
        ::close(report[1]);
        std::string line;
        char c;
        while (::read(report[0], &c, 1) == 1 && c != '\n') line += c;
        reports_ = report[0];
        auto space = line.find(' ');
        if (space == std::string::npos) throw std::runtime_error("the server process did not start");
        port_ = std::stoi(line.substr(0, space));
        token_ = line.substr(space + 1);
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(orders_);
        ::close(reports_);
    }

    int port() const { return port_; }
    const std::string& token() const { return token_; }

    // The descriptors the server's process holds now.
    std::size_t descriptors() const { return testing::descriptors_of(pid_); }

    // The server's process takes every descriptor it has left, or gives them back; each returns
    // once it has.
    void take_every_descriptor() const { order('f'); }
    void give_them_back() const { order('r'); }

private:
    void order(char what) const {
        char done = 0;
        if (::write(orders_, &what, 1) != 1 || ::read(reports_, &done, 1) != 1 || done != what)
            throw std::runtime_error("the server process did not follow an order");
    }

    pid_t pid_ = -1;
    int orders_ = -1, reports_ = -1;
    int port_ = 0;
    std::string token_;
};

using testing::ask_and_close;
using testing::connect_to;
using testing::ended_by_server;
using testing::send_all;

class AssetServerLoad : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = fs::temp_directory_path() / fmt::format("parlova-asset-load-{}", ::getpid()) / "Parlova";
        fs::create_directories(library_ / "abcdefghijk");
        std::ofstream(library_ / "abcdefghijk" / "abcdefghijk.mp4") << "0123456789";
    }
    void TearDown() override { fs::remove_all(library_.parent_path()); }

    std::string request(const ServerProcess& server, const std::string& token, std::string_view more = "") const {
        return fmt::format("GET /{}{}/abcdefghijk/abcdefghijk.mp4 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", token,
                           library_.string(), server.port(), more);
    }

    // 1,000 requests for a slice with the token, 1,000 with a wrong one, each connection closed by
    // the client right after its answer.
    void close_after_answer_load(const ServerProcess& server) const {
        const std::string wrong(server.token().size(), '0');
        for (int i = 0; i < 1000; ++i) {
            auto part = ask_and_close(server.port(), request(server, server.token(), "Range: bytes=2-5\r\n"));
            ASSERT_TRUE(part.starts_with("HTTP/1.1 206 ") && part.ends_with("\r\n\r\n2345")) << i << ": " << part;
            auto refused = ask_and_close(server.port(), request(server, wrong));
            ASSERT_TRUE(refused.starts_with("HTTP/1.1 403 ")) << i << ": " << refused;
        }
    }

    void answers(const ServerProcess& server) const {
        auto whole = ask_and_close(server.port(), request(server, server.token()));
        EXPECT_TRUE(whole.starts_with("HTTP/1.1 200 OK\r\n") && whole.ends_with("\r\n\r\n0123456789")) << whole;
    }

    fs::path library_;
};

// The server ends idle and slow-header connections after its idle time (shortened here) and never
// holds more than its bound, so however many connections come, its descriptors come back.
TEST_F(AssetServerLoad, DescriptorsComeBackAfterClosedIdleAndSlowConnectionsAndTheServerAnswers) {
    ServerProcess server(library_, {.idle_timeout = 1s});
    answers(server);
    const std::size_t before = server.descriptors();

    close_after_answer_load(server);
    std::vector<int> idle, slow;
    for (int i = 0; i < 1100; ++i) idle.push_back(connect_to(server.port()));
    for (int i = 0; i < 100; ++i) {
        slow.push_back(connect_to(server.port()));
        send_all(slow.back(), fmt::format("GET /{}/ HTTP/1.1\r\nHo", server.token()));
    }
    // The server ends every one of them, the client's end still open.
    for (int fd : slow) EXPECT_TRUE(ended_by_server(fd));
    for (int fd : idle) EXPECT_TRUE(ended_by_server(fd));
    const bool back = testing::wait_until([&] { return server.descriptors() <= before + 2; }, 20s);
    const std::size_t after = server.descriptors();
    std::printf("descriptors of the server's process: %zu before the load, %zu after it\n", before, after);
    EXPECT_TRUE(back) << before << " before, " << after << " after";
    answers(server);
    for (int fd : idle) ::close(fd);
    for (int fd : slow) ::close(fd);
}

// A request whose file finds no descriptor left in the process (the connections it has are all
// the server holds) is served by ending the oldest idle connection, never the one asking; with no
// other connection to end it is answered 503 and its connection ends. Once the process has
// descriptors again the server serves as before.
TEST_F(AssetServerLoad, ARequestWhoseFileFindsNoDescriptorEndsTheOldestIdleConnectionOrIsAnswered503) {
    struct Case {
        const char* name;
        bool older_idle_connection;
        std::string_view answer_starts;
        std::string_view answer_ends;
    };
    const Case cases[] = {
        {"an older idle connection is ended for the file", true, "HTTP/1.1 200 OK\r\n", "\r\n\r\n0123456789"},
        {"with none to end the request is answered 503", false, "HTTP/1.1 503 Service Unavailable\r\n",
         "Connection: close\r\n\r\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ServerProcess server(library_, {.idle_timeout = 60s});
        const std::size_t before = server.descriptors();
        const int older = tc.older_idle_connection ? connect_to(server.port()) : -1;
        const int asking = connect_to(server.port());
        const std::size_t held = before + (tc.older_idle_connection ? 2 : 1);
        ASSERT_TRUE(testing::wait_until([&] { return server.descriptors() == held; }, 10s));

        server.take_every_descriptor();
        auto got = testing::ask(asking, request(server, server.token()));
        EXPECT_TRUE(got.starts_with(tc.answer_starts) && got.ends_with(tc.answer_ends)) << got;
        if (tc.older_idle_connection) {
            EXPECT_TRUE(ended_by_server(older));
            // The asking connection is still open and its next request finds the file again.
            got = testing::ask(asking, request(server, server.token()));
            EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n") && got.ends_with("\r\n\r\n0123456789")) << got;
        } else {
            EXPECT_TRUE(ended_by_server(asking));
        }

        server.give_them_back();
        answers(server);
        if (older >= 0) ::close(older);
        ::close(asking);
    }
}

// With a bound above the descriptor limit the process runs out of descriptors: the listener keeps
// going, making room by ending the oldest idle connections, and a request that comes while the
// idle ones are still held is answered.
TEST_F(AssetServerLoad, RunningOutOfDescriptorsNeverStopsTheListener) {
    ServerProcess server(library_, {.idle_timeout = 60s, .max_connections = 100'000});
    answers(server);
    const std::size_t before = server.descriptors();

    std::vector<int> idle;
    for (int i = 0; i < 1100; ++i) idle.push_back(connect_to(server.port()));
    answers(server);
    close_after_answer_load(server);
    answers(server);

    for (int fd : idle) ::close(fd);
    const bool back = testing::wait_until([&] { return server.descriptors() <= before + 2; }, 20s);
    EXPECT_TRUE(back) << before << " before, " << server.descriptors() << " after";
    answers(server);
}

}  // namespace
}  // namespace parlova::host
