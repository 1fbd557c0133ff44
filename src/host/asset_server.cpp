#include "host/asset_server.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <list>
#include <thread>
#include <vector>

#include "host/log.h"

namespace parlova::host {

namespace {

using Clock = std::chrono::steady_clock;
using asset_os::Socket;

constexpr std::string_view kTarget = "parlova_host::asset";

// The body goes out in slices of this size: each is read when the one before has been written, so
// a connection holds at most one slice in memory however large the range.
constexpr std::size_t kSliceBytes = 256 * 1024;
// What one read from a connection takes at most.
constexpr std::size_t kReadBytes = 16 * 1024;
// After an answer that ends its connection, what the client still sends is read and dropped for at
// most this long, so closing never discards the end of the answer.
constexpr auto kDrainTime = std::chrono::seconds(2);
// How long the listener rests after an accept failed for want of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// Connections taken per turn of the loop, so a flood cannot starve the connections already open.
constexpr int kAcceptsPerTurn = 64;

struct Connection {
    enum class State {
        Reading,   // waiting for a request or reading its head
        Sending,   // an answer goes out
        Draining,  // answered, sending half shut: reading until the client closes
    };

    Socket socket = asset_os::kNoSocket;
    State state = State::Reading;
    std::string in;  // bytes received and not yet taken as a request
    std::string out;  // the answer's head or the current slice of its body
    std::size_t out_at = 0;
    asset_os::File file;
    std::uint64_t next = 0, end = 0;  // the body still to be read from the file
    bool close_after = false;
    Clock::time_point since;     // when the present state began (idle order)
    Clock::time_point deadline;  // when it ends for want of progress
    bool done = false;

    Connection() = default;
    Connection(const Connection&) = delete;
    ~Connection() { asset_os::close(socket); }
};

}  // namespace

struct AssetServer::Impl {
    ScopeRoot root;
    Options options;
    asset_os::Listener listener;
    std::optional<asset_os::Waker> waker;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::string token;

    std::list<Connection> connections;
    Clock::time_point accept_again{};  // the listener rests until then
    // Failures for want of descriptors, and of accepts, are logged once a minute at most.
    Clock::time_point next_accept_warning{};

    ~Impl() {
        if (thread.joinable()) {
            stopping = true;
            waker->wake();
            thread.join();
        }
        connections.clear();
        asset_os::close(listener.socket);
    }

    void reading(Connection& c, Clock::time_point now) {
        c.state = Connection::State::Reading;
        c.since = now;
        c.deadline = now + options.idle_timeout;
    }

    // Moves the connection on as far as it goes without waiting: takes each complete request at
    // the front of what was received and writes its answer, until an answer waits for the
    // connection to take more or no whole request is left.
    void progress(Connection& c, Clock::time_point now) {
        while (!c.done) {
            if (c.state == Connection::State::Sending) {
                if (!send(c, now)) return;
                finish(c, now);
                continue;
            }
            if (c.state == Connection::State::Draining) return;
            std::size_t end = asset_rules::head_end(c.in);
            if (end == std::string::npos) {
                if (c.in.size() > asset_rules::kMaxHeadBytes) begin(c, asset_rules::refusal(400), now);
                if (c.state == Connection::State::Reading) return;
                continue;
            }
            if (end > asset_rules::kMaxHeadBytes) {
                begin(c, asset_rules::refusal(400), now);
                continue;
            }
            auto request = asset_rules::parse_head(std::string_view(c.in).substr(0, end));
            c.in.erase(0, end);
            if (!request) {
                begin(c, asset_rules::refusal(request.error()), now);
                continue;
            }
            asset_rules::Site site{listener.port, token, root ? root() : std::filesystem::path()};
            auto answer = asset_rules::answer(*request, site);
            if (answer.no_room) {
                warn(now,
                     "no descriptor is left to open a file; the oldest idle connection is ended, "
                     "or with none the request is answered 503");
                if (end_an_idle_one(&c)) answer = asset_rules::answer(*request, site);
            }
            begin(c, std::move(answer), now);
        }
    }

    void begin(Connection& c, asset_rules::Answer answer, Clock::time_point now) {
        c.state = Connection::State::Sending;
        c.since = now;
        c.deadline = now + options.idle_timeout;
        c.out = asset_rules::head_text(answer);
        c.out_at = 0;
        c.close_after = answer.close;
        c.file = std::move(answer.file);
        c.next = c.file ? answer.first : 0;
        c.end = c.file ? answer.first + answer.length : 0;
    }

    // Writes as much of the answer as the connection takes; true once all of it is written.
    bool send(Connection& c, Clock::time_point now) {
        while (!c.done) {
            if (c.out_at == c.out.size()) {
                if (c.next >= c.end) return true;
                std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kSliceBytes, c.end - c.next));
                c.out.resize(want);
                c.out_at = 0;
                long got = c.file.read_at(c.next, c.out.data(), want);
                if (got < 0 || static_cast<std::size_t>(got) < want) {
                    // The file cannot give the promised length: ending the connection before it
                    // shows the player a broken transfer rather than a wrong one.
                    log::warn(kTarget, "a served file became shorter while it was sent; the transfer is cut");
                    c.done = true;
                    return false;
                }
                c.next += want;
            }
            auto sent = asset_os::send(c.socket, c.out.data() + c.out_at, c.out.size() - c.out_at);
            if (!sent) return false;  // full: the poll says when it takes more
            if (*sent < 0) {
                c.done = true;
                return false;
            }
            c.out_at += static_cast<std::size_t>(*sent);
            c.deadline = now + options.idle_timeout;
        }
        return false;
    }

    void finish(Connection& c, Clock::time_point now) {
        c.file = {};
        std::string().swap(c.out);  // an idle connection keeps no slice
        c.out_at = 0;
        if (c.close_after) {
            asset_os::shutdown_send(c.socket);
            c.state = Connection::State::Draining;
            c.since = now;
            c.deadline = now + std::min<Clock::duration>(kDrainTime, options.idle_timeout);
            c.in.clear();
            return;
        }
        reading(c, now);
    }

    void receive(Connection& c, Clock::time_point now) {
        char buffer[kReadBytes];
        for (int turns = 0; turns < 4 && !c.done; ++turns) {
            auto got = asset_os::receive(c.socket, buffer, sizeof buffer);
            if (!got) return;
            if (*got <= 0) {
                c.done = true;  // the client closed, or the connection broke
                return;
            }
            if (c.state == Connection::State::Draining) continue;
            c.in.append(buffer, static_cast<std::size_t>(*got));
            progress(c, now);
            if (c.state != Connection::State::Reading) return;
        }
    }

    // The connection to end for room: a draining one first, then the oldest idle one, then the
    // one that waited longest for progress.
    Connection* to_drop(const Connection* keep = nullptr) {
        Connection* pick = nullptr;
        auto rank = [](const Connection& c) {
            return c.state == Connection::State::Draining ? 0 : c.state == Connection::State::Reading ? 1 : 2;
        };
        for (auto& c : connections) {
            if (c.done || &c == keep) continue;
            if (!pick || rank(c) < rank(*pick) ||
                (rank(c) == rank(*pick) && (rank(c) == 2 ? c.deadline < pick->deadline : c.since < pick->since)))
                pick = &c;
        }
        return pick;
    }

    // Ends a connection and gives its descriptor back now; the list drops it at the end of the turn.
    static void close_now(Connection& c) {
        c.done = true;
        asset_os::close(c.socket);
        c.socket = asset_os::kNoSocket;
    }

    // Gives a descriptor back for want of one: ends the first connection to_drop() names, unless
    // that one is taking an answer or is the one the descriptor is for. Whether one was ended.
    bool end_an_idle_one(const Connection* keep = nullptr) {
        Connection* old = to_drop(keep);
        if (!old || old->state == Connection::State::Sending) return false;
        close_now(*old);
        return true;
    }

    std::size_t open_count() const {
        return static_cast<std::size_t>(
            std::count_if(connections.begin(), connections.end(), [](const Connection& c) { return !c.done; }));
    }

    void warn(Clock::time_point now, std::string_view what) {
        if (now < next_accept_warning) return;
        log::warn(kTarget, what);
        next_accept_warning = now + std::chrono::minutes(1);
    }

    void accept(Clock::time_point now) {
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            Socket s = asset_os::kNoSocket;
            switch (asset_os::accept_one(listener.socket, s)) {
                case asset_os::AcceptResult::Accepted: {
                    if (open_count() >= std::max<std::size_t>(options.max_connections, 1))
                        if (auto* old = to_drop()) close_now(*old);
                    auto& c = connections.emplace_back();
                    c.socket = s;
                    reading(c, now);
                    break;
                }
                case asset_os::AcceptResult::Empty:
                    return;
                case asset_os::AcceptResult::OutOfRoom: {
                    warn(now, "no descriptor is left for a new connection; the oldest idle one is ended");
                    // Ending an idle connection gives its descriptor back at once; with none to
                    // end, the listener rests a moment rather than spin.
                    if (end_an_idle_one()) continue;
                    accept_again = now + kAcceptPause;
                    return;
                }
                case asset_os::AcceptResult::Failed:
                    warn(now, "taking a new connection failed; the listener goes on after a pause");
                    accept_again = now + kAcceptPause;
                    return;
            }
        }
    }

    void run() {
        std::vector<asset_os::Poll> entries;
        std::vector<Connection*> polled;
        while (!stopping) {
            auto now = Clock::now();
            entries.clear();
            polled.clear();
            entries.push_back({waker->socket(), asset_os::kReadable, 0});
            const bool listening = now >= accept_again;
            if (listening) entries.push_back({listener.socket, asset_os::kReadable, 0});
            Clock::time_point wake = listening ? Clock::time_point::max() : accept_again;
            for (auto& c : connections) {
                short want = c.state == Connection::State::Sending ? asset_os::kWritable : asset_os::kReadable;
                entries.push_back({c.socket, want, 0});
                polled.push_back(&c);
                wake = std::min(wake, c.deadline);
            }
            int timeout = -1;
            if (wake != Clock::time_point::max()) {
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
                timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
            }
            if (asset_os::poll(entries, timeout) < 0) {
                log::error(kTarget, "the asset server's poll failed; it stops");
                return;
            }
            if (stopping) return;
            now = Clock::now();
            std::size_t at = 0;
            if (entries[at++].ready) waker->drain();
            const bool can_accept = listening && (entries[at++].ready & asset_os::kReadable);
            for (std::size_t i = 0; i < polled.size(); ++i) {
                Connection& c = *polled[i];
                short ready = entries[at + i].ready;
                if (!ready || c.done) continue;
                if (c.state == Connection::State::Sending) {
                    if (ready & asset_os::kWritable) progress(c, now);
                    else if (ready & asset_os::kBroken) c.done = true;
                } else {
                    // A hang-up still leaves what was sent before it to read.
                    receive(c, now);
                }
            }
            for (auto& c : connections)
                if (!c.done && c.deadline <= now) c.done = true;
            if (can_accept) accept(now);
            connections.remove_if([](const Connection& c) { return c.done; });
        }
    }
};

AssetServer::AssetServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AssetServer::~AssetServer() = default;

std::expected<std::unique_ptr<AssetServer>, std::string> AssetServer::start(ScopeRoot root, Options options) {
    auto impl = std::make_unique<Impl>();
    impl->root = std::move(root);
    impl->options = options;
    impl->token = random_token();
    auto waker = asset_os::Waker::make();
    if (!waker) return std::unexpected(std::move(waker.error()));
    impl->waker.emplace(std::move(*waker));
    auto listener = asset_os::listen_loopback();
    if (!listener) return std::unexpected(std::move(listener.error()));
    impl->listener = *listener;
    Impl* self = impl.get();
    impl->thread = std::thread([self] { self->run(); });
    return std::unique_ptr<AssetServer>(new AssetServer(std::move(impl)));
}

int AssetServer::port() const { return impl_->listener.port; }
const std::string& AssetServer::token() const { return impl_->token; }

std::string AssetServer::address_of(const std::filesystem::path& file) const {
    return fmt::format("http://127.0.0.1:{}/{}{}", impl_->listener.port, impl_->token, asset_rules::address_path(file));
}

}  // namespace parlova::host
