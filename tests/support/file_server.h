#pragma once
// A real HTTPS file server on loopback for the tests that fetch (the dictionary pack, the updates):
// tests/support/file_server.py started as a process, serving a scratch folder with a certificate
// made by openssl for this run. Its certificate authority is handed to the client by the test only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch.h"

namespace parlova::testing {

class FileServer {
public:
    FileServer() {
        make_certificates();
        std::filesystem::create_directories(files());
        pid_ = start({(dir_.path() / "server.pem").string(), (dir_.path() / "server.key").string(), root().string()},
                     port_);
    }
    ~FileServer() {
        for (pid_t pid : {pid_, proxy_pid_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // The test's own folder beside the served one (requests, answers, whatever the test keeps).
    std::filesystem::path root() const { return dir_.path() / "root"; }
    // What is served: "<origin>/a/b" is files()/a/b.
    std::filesystem::path files() const { return root() / "files"; }
    std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path) const { return origin() + "/" + std::string(path); }

    // From now on every path answers this status and body instead of the files.
    void answer(int status, const std::string& body) {
        std::ofstream(root() / "body", std::ios::binary) << body;
        std::ofstream(root() / "status") << status;
    }
    // From now on every path answers 200 with a body of `bytes` bytes made as it is sent: the SQLite
    // header, then zeros. Nothing of that size is kept on either side.
    void answer_stream(std::uint64_t bytes) { std::ofstream(root() / "stream") << bytes; }
    // While held, requests arrive (and are recorded) but get no answer.
    void hold() { std::ofstream(root() / "hold") << "1"; }
    void release() { std::filesystem::remove(root() / "hold"); }
    // Requests for any other path get a 302 to `path`.
    void redirect_to(const std::string& path) { std::ofstream(root() / "redirect") << path; }

    // The requests received so far, one JSON text each.
    std::vector<std::string> requests() const { return lines(root() / "requests"); }

    // Starts a CONNECT proxy to loopback beside the server; its port, or 0.
    int start_proxy() {
        int port = 0;
        proxy_pid_ = start({"--proxy", root().string()}, port);
        return port;
    }
    std::vector<std::string> connects() const { return lines(root() / "connects"); }

private:
    static std::vector<std::string> lines(const std::filesystem::path& file) {
        std::vector<std::string> out;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Runs file_server.py with these arguments and reads the port it prints.
    static pid_t start(const std::vector<std::string>& args, int& port) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        const std::string script = std::string(PARLOVA_SOURCE_DIR) + "/tests/support/file_server.py";
        std::vector<const char*> argv{"python3", script.c_str()};
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            // The system's interpreter first: shims on PATH can cost a second per start.
            ::execv("/usr/bin/python3", const_cast<char* const*>(argv.data()));
            ::execvp("python3", const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string line;
        char ch;
        while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
        ::close(out[0]);
        if (line.empty()) throw std::runtime_error("the file server did not start");
        port = std::stoi(line);
        return pid;
    }

    void make_certificates() {
        std::filesystem::create_directories(root());
        std::ofstream(dir_.path() / "server.ext") << "subjectAltName=IP:127.0.0.1\n"
                                                     "basicConstraints=CA:FALSE\n"
                                                     "extendedKeyUsage=serverAuth\n";
        const std::string cmd =
            "cd '" + dir_.path().string() + "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
            "-days 2 -subj '/CN=Parlova test CA' -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
            "-subj '/CN=127.0.0.1' 2>/dev/null && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile server.ext 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificates");
    }

    ScratchDir dir_;
    pid_t pid_ = -1;
    pid_t proxy_pid_ = -1;
    int port_ = 0;
};

}  // namespace parlova::testing
