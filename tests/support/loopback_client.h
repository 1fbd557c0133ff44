#pragma once
// A plain HTTP client over loopback sockets for load on a local server: each request on a fresh
// connection, read to the end of its answer and closed at once (as a player that got what it
// asked for), or on a connection kept open, idle connections that send nothing, and the
// descriptor count of a process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlova::testing {

// A connection to 127.0.0.1:port whose reads and writes give up after 10 s; -1 when it fails.
inline int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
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

inline void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Sends one request on an open connection and reads its answer (head and Content-Length bytes);
// the answer's text, empty when none came. The connection stays open.
inline std::string ask(int fd, std::string_view request) {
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
            std::size_t length = at == std::string::npos || at > end ? 0 : std::stoul(in.substr(at + 16));
            want = end + 4 + length;
        }
    }
    return in;
}

// Sends one request on a fresh connection, reads its answer and closes the connection at once (as
// ask does); the answer's text, empty when none came.
inline std::string ask_and_close(int port, std::string_view request) {
    int fd = connect_to(port);
    if (fd < 0) return {};
    std::string in = ask(fd, request);
    ::close(fd);
    return in;
}

// Whether the server ends the connection (its end of the stream or a reset arrives) before the
// connection's read limit; what it sends before that is dropped.
inline bool ended_by_server(int fd) {
    char buf[256];
    for (;;) {
        auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

// The descriptors a process holds now (its /proc fd folder).
inline std::size_t descriptors_of(int pid) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

}  // namespace parlova::testing
