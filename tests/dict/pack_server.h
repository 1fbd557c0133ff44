#pragma once
// A real HTTPS server on loopback for the pack download: a test certificate authority and server
// certificate made with openssl for this run, and tests/dict/pack_server.py serving what the test
// leaves in its answer folder. The authority is handed to the client by the test only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dict/fixture_pack.h"
#include "support/file_text.h"

namespace parlova::dict_fixture {

class PackServer {
public:
    PackServer() {
        make_certificates();
        answers_ = dir_.path() / "answers";
        std::filesystem::create_directories(answers_);
        pid_ = start({(dir_.path() / "server.pem").string(), (dir_.path() / "server.key").string(), answers_.string()},
                     port_);
    }
    // Starts the CONNECT proxy mode beside the server; its port, or 0.
    int start_proxy() {
        int port = 0;
        proxy_pid_ = start({"--proxy", answers_.string()}, port);
        return port;
    }
    std::vector<std::string> connects() const { return lines(answers_ / "connects"); }
    // Requests for any other path get a 302 to `path`.
    void redirect_to(const std::string& path) { std::ofstream(answers_ / "redirect") << path; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

    ~PackServer() {
        for (pid_t pid : {pid_, proxy_pid_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    PackServer(const PackServer&) = delete;
    PackServer& operator=(const PackServer&) = delete;

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/packs/en-zh.sqlite"; }
    std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }

    // The next answers: this status and body.
    void answer(int status, const std::string& body) {
        std::ofstream(answers_ / "status") << status;
        std::ofstream(answers_ / "body", std::ios::binary) << body;
    }
    // The next answers: this pack file with status 200.
    void answer_file(const std::filesystem::path& file) { answer(200, parlova::testing::file_text(file)); }
    // While held, requests arrive (and are recorded) but get no answer.
    void hold() { std::ofstream(answers_ / "hold") << "1"; }
    void release() { std::filesystem::remove(answers_ / "hold"); }

    // The requests received so far, one JSON text each.
    std::vector<std::string> requests() const { return lines(answers_ / "requests"); }

private:
    static std::vector<std::string> lines(const std::filesystem::path& file) {
        std::vector<std::string> out;
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }

    // Runs pack_server.py with these arguments and reads the port it prints.
    static pid_t start(const std::vector<std::string>& args, int& port) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        const std::string script = std::string(PARLOVA_SOURCE_DIR) + "/tests/dict/pack_server.py";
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
        if (line.empty()) throw std::runtime_error("the pack server did not start");
        port = std::stoi(line);
        return pid;
    }

    void make_certificates() {
        const std::string d = dir_.path().string();
        std::ofstream(dir_.path() / "server.ext") << "subjectAltName=IP:127.0.0.1\n"
                                                     "basicConstraints=CA:FALSE\n"
                                                     "extendedKeyUsage=serverAuth\n";
        const std::string cmd =
            "cd '" + d + "' && "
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
    std::filesystem::path answers_;
    pid_t pid_ = -1;
    pid_t proxy_pid_ = -1;
    int port_ = 0;
};

}  // namespace parlova::dict_fixture
