// The asset server under a load any local process can send, in a process limited to 1,024
// descriptors (the usual desktop limit): thousands of connections closed right after their answer,
// with and without the token, and more idle and slow-header connections than the limit. Afterwards
// the server's process holds the descriptors it held before, and the server still answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <vector>

#include "host/asset_server.h"
#include "support/wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace parlova::host {
namespace {

constexpr rlim_t kDescriptorLimit = 1024;

// The server in a child process of its own under the descriptor limit, so the test's own
// connections do not count against it. The child reports its port and token, then serves until
// the test ends it.
class ServerProcess {
public:
    ServerProcess(const fs::path& library, AssetServer::Options options) {
        int report[2];
        if (::pipe(report) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            rlimit limit{kDescriptorLimit, kDescriptorLimit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
            auto started = AssetServer::start([library] { return library; }, options);
            if (!started) ::_exit(3);
            std::string line = fmt::format("{} {}\n", (*started)->port(), (*started)->token());
            if (::write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(4);
            ::close(report[1]);
            for (;;) ::pause();  // ended by the test's SIGKILL
        }
        ::close(report[1]);
        std::string line;
        char c;
        while (::read(report[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(report[0]);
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
    }

    int port() const { return port_; }
    const std::string& token() const { return token_; }

    // The descriptors the server's process holds now.
    std::size_t descriptors() const {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(fmt::format("/proc/{}/fd", pid_), ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            ++n;
        return n;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string token_;
};

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Sends one request on a fresh connection, reads its whole answer (head and Content-Length bytes)
// and closes the connection at once, as a player that got what it asked for; the answer's text,
// empty when none came.
std::string ask_and_close(int port, const std::string& request) {
    int fd = connect_to(port);
    if (fd < 0) return {};
    send_all(fd, request);
    std::string in;
    char buf[4096];
    std::size_t want = std::string::npos;
    while (in.size() < want) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        if (want == std::string::npos) {
            auto end = in.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            auto at = in.find("Content-Length: ");
            std::size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16));
            want = end + 4 + length;
        }
    }
    ::close(fd);
    return in;
}

// Whether the server has ended the connection: its end of the stream arrives (within the limit).
bool ended_by_server(int fd) {
    char buf[256];
    for (;;) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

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
