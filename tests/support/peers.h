#pragma once
// The Windows tests' way to their loopback peers: the Linux programs (the HTTPS file server, the
// AnkiConnect stand-in, openssl) are started by tests/support/peer_helper.py, which the test script
// runs beside wine and names in PARLOVA_PEERS ("127.0.0.1:<port>"). One connection per test
// program; the peers it started end when the program does.
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace parlova::testing {

class Peers {
public:
    static Peers& get() {
        static Peers peers;
        return peers;
    }

    // Starts a peer; gives its id and its first output line.
    std::pair<int, std::string> start(const std::vector<std::string>& argv) {
        auto a = ask({{"start", argv}});
        return {a.at("id").get<int>(), a.at("line").get<std::string>()};
    }
    int run(const std::vector<std::string>& argv) { return ask({{"run", argv}}).at("code").get<int>(); }
    void stop(int id) { ask({{"stop", id}}); }

private:
    Peers() {
        const char* where = std::getenv("PARLOVA_PEERS");
        if (!where) throw std::runtime_error("PARLOVA_PEERS is not set (scripts/test-windows.sh sets it)");
        const std::string text = where;
        const auto colon = text.rfind(':');
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = ::htons(static_cast<u_short>(std::stoi(text.substr(colon + 1))));
        addr.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        if (socket_ == INVALID_SOCKET || ::connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot reach the peer helper at " + text);
    }

    nlohmann::json ask(const nlohmann::json& request) {
        std::lock_guard lock(mutex_);
        const std::string line = request.dump() + "\n";
        if (::send(socket_, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size()))
            throw std::runtime_error("the peer helper went away");
        std::string answer;
        for (char ch; ::recv(socket_, &ch, 1, 0) == 1 && ch != '\n';) answer.push_back(ch);
        auto a = nlohmann::json::parse(answer);
        if (a.contains("error")) throw std::runtime_error("peer helper: " + a["error"].get<std::string>());
        return a;
    }

    SOCKET socket_ = INVALID_SOCKET;
    std::mutex mutex_;
};

// The Linux path of a file seen from wine (its Z: drive and the prefix's C: drive).
inline std::string unix_path(const std::filesystem::path& p) {
    using Fn = char*(__cdecl*)(const wchar_t*);
    static const auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!fn) throw std::runtime_error("these tests run under wine");
    char* name = fn(std::filesystem::absolute(p).wstring().c_str());
    if (!name) throw std::runtime_error("no Linux path for " + p.string());
    std::string out = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

}  // namespace parlova::testing
