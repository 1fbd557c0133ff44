#pragma once
// What the asset server needs of the system, one file per system (src/host/linux/asset_os.cpp,
// src/host/windows/asset_os.cpp): non-blocking loopback sockets and one poll over them, a wake-up
// the poll can wait on, and files opened for reading and judged by what was opened.
//
// Handles are plain values; every function that makes one says who closes it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace parlova::host::asset_os {

// ---- Sockets ------------------------------------------------------------------------------------

// A socket: a descriptor on Linux, a SOCKET on Windows.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

struct Listener {
    Socket socket = kNoSocket;
    int port = 0;
};

// A non-blocking TCP listener on 127.0.0.1 at a port the system picks. The error is the system's
// description of the failing step ("cannot listen on 127.0.0.1: ..."). The caller closes it.
std::expected<Listener, std::string> listen_loopback();

enum class AcceptResult {
    Accepted,
    Empty,      // no connection is waiting (or one gave up before it was taken)
    OutOfRoom,  // the process or the system has no descriptor (or memory) left for it
    Failed,     // anything else; the listener stays usable
};
// Takes one waiting connection, made non-blocking and not inherited by child processes. The
// caller closes it.
AcceptResult accept_one(Socket listener, Socket& accepted);

// Bytes moved, 0 at the peer's end (receive only), nullopt when the call would block, and -1 on
// a failure (the connection is broken). send never raises a signal.
std::optional<long> receive(Socket s, char* buffer, std::size_t size);
std::optional<long> send(Socket s, const char* data, std::size_t size);

// Ends the sending half: the peer reads the end of the stream after what was sent.
void shutdown_send(Socket s);
void close(Socket s);

// A wake-up the poll can wait on: wake() from any thread makes the socket readable until the
// owner drains it. The error is the system's description.
class Waker {
public:
    static std::expected<Waker, std::string> make();
    Waker(Waker&& other) noexcept;
    Waker& operator=(Waker&&) = delete;
    ~Waker();
    Socket socket() const { return socket_; }
    void wake();
    void drain();

private:
    Waker() = default;
    Socket socket_ = kNoSocket;
};

// One entry of a poll; `ready` is set by poll(), events as the constants below.
struct Poll {
    Socket socket = kNoSocket;
    short want = 0;
    short ready = 0;
};
inline constexpr short kReadable = 1;
inline constexpr short kWritable = 2;
inline constexpr short kBroken = 4;  // hang-up or error: reported whatever was asked

// Waits until an entry is ready or the time (milliseconds, -1: no limit) has passed; interrupted
// waits count as passed. The number of ready entries, or -1 when the poll itself failed.
int poll(std::span<Poll> entries, int timeout_ms);

// ---- Files --------------------------------------------------------------------------------------

// An open file, closed when this goes.
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    ~File();
    explicit operator bool() const { return handle_ != kNoHandle; }

    // Why a path did not open: it cannot be opened (missing, refused, ...), or the process has no
    // descriptor left for it, which ending another of its descriptors mends.
    enum class Failure { Unavailable, NoRoom };

    // Opens a path for reading without waiting on it (a FIFO or a device never holds the caller)
    // and without following the request into a terminal; folders open too, so the caller can
    // judge them.
    static std::expected<File, Failure> open(const std::string& utf8_path);

    // The real path of what was opened (every link resolved), as the system names it, in UTF-8;
    // empty when the system cannot say.
    std::string real_path() const;
    // Whether it is a regular file, and its size.
    bool regular() const;
    std::uint64_t size() const;
    // Reads at an offset without moving a file position; the bytes read (fewer at the end of the
    // file), or -1 on a failure.
    long read_at(std::uint64_t offset, char* buffer, std::size_t size) const;

private:
    static constexpr std::intptr_t kNoHandle = -1;
    explicit File(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = kNoHandle;
};

// The real path of a folder (every link and dot segment resolved) in UTF-8, as File::real_path
// spells paths; empty when it does not exist.
std::string real_path(const std::filesystem::path& folder);

// The separator of the paths real_path() gives.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

}  // namespace parlova::host::asset_os
