#pragma once
// The seek-read anchor and its client: a bare loopback server that answers `Range: bytes=a-b` with
// one pread per request (a thread per connection, keep-alive), and timed Range reads over one
// kept-alive connection.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

namespace parlova::bench {

class PreadServer {
public:
    explicit PreadServer(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        size_ = std::filesystem::file_size(file);
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 16);
        // The port was left zero, so the kernel chose one at bind; getsockname reads it back for
        // url().
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The loop ends only when accept4 fails, which the destructor brings about by shutting the
        // listening socket down.
        accept_ = std::thread([this] {
            for (;;) {
                int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::thread([this, c] { serve(c); }).detach();
            }
        });
    }
    // Shutting the listening socket down first wakes the blocked accept4, so the join below can
    // return.
    ~PreadServer() {
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        accept_.join();
        ::close(fd_);
    }
    PreadServer(const PreadServer&) = delete;
    PreadServer& operator=(const PreadServer&) = delete;

    std::string url() const { return fmt::format("http://127.0.0.1:{}/video.mp4", port_); }

private:
    void serve(int c) {
        std::string buf;
        std::vector<char> body;
        char chunk[4096];
        for (;;) {
            // Several requests may arrive in one read; the bytes after a header stay in buf for
            // the next pass of the loop.
            auto end = buf.find("\r\n\r\n");
            while (end == std::string::npos) {
                auto n = ::read(c, chunk, sizeof chunk);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                buf.append(chunk, static_cast<std::size_t>(n));
                end = buf.find("\r\n\r\n");
            }
            std::string head = buf.substr(0, end);
            buf.erase(0, end + 4);
            // Without a Range header the whole file is sent. For a 1000-byte file,
            // "bytes=900-2000" gives a=900 and b=999 after the clamp, so 100 bytes are sent.
            std::uint64_t a = 0, b = size_ - 1;
            if (auto r = head.find("Range: bytes="); r != std::string::npos)
                std::sscanf(head.c_str() + r + 13, "%lu-%lu", &a, &b);
            b = std::min(b, size_ - 1);
            body.resize(b - a + 1);
            // A short or failed pread shrinks Content-Range and Content-Length to the bytes
            // actually read.
            auto got = ::pread(fd_, body.data(), body.size(), static_cast<off_t>(a));
            if (got < 0) got = 0;
            auto header = fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Type: video/mp4\r\n"
                                      "Content-Range: bytes {}-{}/{}\r\nContent-Length: {}\r\n\r\n",
                                      a, a + static_cast<std::uint64_t>(got) - 1, size_, got);
            // MSG_NOSIGNAL turns a peer that has gone away into an error return instead of
            // SIGPIPE.
            if (::send(c, header.data(), header.size(), MSG_NOSIGNAL) < 0) {
                ::close(c);
                return;
            }
            // send may take only part of the body, so it loops until every byte read has gone out.
            for (ssize_t off = 0; off < got;) {
                auto n = ::send(c, body.data() + off, static_cast<std::size_t>(got - off), MSG_NOSIGNAL);
                if (n <= 0) {
                    ::close(c);
                    return;
                }
                off += n;
            }
        }
    }

    int fd_;
    std::uint64_t size_ = 0;
    int listen_ = -1;
    int port_ = 0;
    std::thread accept_;
};

// Reads `len` bytes at each start with one Range request over one kept-alive connection; the
// milliseconds of each read. A read that fails or comes back short ends the program.
inline std::vector<double> range_reads(const std::string& url, const std::vector<std::uint64_t>& starts,
                                       std::uint64_t len) {
    CURL* curl = curl_easy_init();
    std::size_t total = 0;
    // The unary plus turns the captureless lambda into a plain function pointer, which is what
    // CURLOPT_WRITEFUNCTION takes. Returning size*n tells curl every byte was consumed.
    auto count = +[](char*, std::size_t size, std::size_t n, void* sum) {
        *static_cast<std::size_t*>(sum) += size * n;
        return size * n;
    };
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, count);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &total);
    // Keeps any proxy from the environment out of loopback requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    std::vector<double> times;
    for (auto s : starts) {
        // The range end is inclusive: start 0 with len 4096 gives "0-4095".
        auto range = fmt::format("{}-{}", s, s + len - 1);
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        // The callback adds onto total, so it is reset before each read to make the length check
        // cover this read alone.
        total = 0;
        const auto t0 = std::chrono::steady_clock::now();
        auto rc = curl_easy_perform(curl);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK || status != 206 || total != len) {
            std::fprintf(stderr, "range read %s failed: curl %d, status %ld, %zu bytes\n", range.c_str(),
                         static_cast<int>(rc), status, total);
            std::exit(1);
        }
    }
    curl_easy_cleanup(curl);
    return times;
}

}  // namespace parlova::bench
