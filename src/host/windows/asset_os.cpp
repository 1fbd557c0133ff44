// Winsock sockets polled with WSAPoll, and files judged by the final path of their handle.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "host/asset_os.h"

#include <windows.h>

#include <fmt/format.h>
#include <mutex>
#include <vector>

#include "host/windows/text.h"

namespace parlova::host::asset_os {

namespace {

// Turns the portable Socket value back into the Winsock handle it was made from.
SOCKET sock(Socket s) { return static_cast<SOCKET>(s); }

// Reads WSAGetLastError, so it has to run straight after the failing call. This is why callers
// build the message before closesocket.
std::string failure(std::string_view step) { return fmt::format("{}: {}", step, last_error_text(::WSAGetLastError())); }

// Winsock is started once for the process and left running.
bool started() {
    // A function-local static runs its initialiser once, even with many threads. A failed start is
    // cached too, so later calls fail without trying WSAStartup again.
    static const bool ok = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

// A socket of the kind, not inherited by child processes, made non-blocking.
SOCKET make_socket(int type, int protocol) {
    SOCKET s = ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return s;
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
    return s;
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which the callers read back with getsockname.
    addr.sin_port = htons(static_cast<u_short>(port));
    return addr;
}

// The path without the prefix the final-path call puts before it ("\\?\C:\..." -> "C:\...",
// "\\?\UNC\server\share" -> "\\server\share").
std::string plain_path(std::wstring path) {
    // "\\?\UNC\" is 8 characters, so "\\?\UNC\srv\share" becomes "\\" + "srv\share". The plain
    // "\\?\" prefix is 4 characters.
    if (path.starts_with(L"\\\\?\\UNC\\")) path = L"\\\\" + path.substr(8);
    else if (path.starts_with(L"\\\\?\\")) path = path.substr(4);
    return narrow(path);
}

std::string final_path(HANDLE h) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // The call returns the length without the terminator when the path fits, and the size
        // needed with the terminator when it does not. A 300-character path first returns 301, the
        // buffer grows to 302, and the second call returns 300.
        DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        // Zero means the call failed; callers get an empty string.
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return plain_path(std::move(buffer));
        }
        buffer.resize(n + 1);
    }
}

HANDLE open_handle(const std::wstring& path) {
    // Folders open too (backup semantics), so the caller judges them; nothing is locked against
    // writers, renames or deletion while it is read.
    return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::expected<Listener, std::string> listen_loopback() {
    if (!started()) return std::unexpected(failure("cannot listen on 127.0.0.1"));
    SOCKET s = make_socket(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return std::unexpected(failure("cannot listen on 127.0.0.1"));
    // No other socket may take the port from under the listener.
    BOOL exclusive = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in addr = loopback(0);
    int len = sizeof addr;
    // Any of the three steps failing closes the socket. getsockname fills addr with the port that
    // was actually bound.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, SOMAXCONN) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        auto error = failure("cannot listen on 127.0.0.1");
        ::closesocket(s);
        return std::unexpected(std::move(error));
    }
    return Listener{static_cast<Socket>(s), ntohs(addr.sin_port)};
}

AcceptResult accept_one(Socket listener, Socket& accepted) {
    SOCKET s = ::accept(sock(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        u_long on = 1;
        ::ioctlsocket(s, FIONBIO, &on);
        accepted = static_cast<Socket>(s);
        return AcceptResult::Accepted;
    }
    // Transient conditions give Empty, so the caller tries again on the next poll. Running out of
    // descriptors or buffers gives OutOfRoom, and anything else gives Failed.
    switch (::WSAGetLastError()) {
        case WSAEWOULDBLOCK:
        case WSAEINTR:
        case WSAECONNRESET:
        case WSAECONNABORTED:
            return AcceptResult::Empty;
        case WSAEMFILE:
        case WSAENOBUFS:
            return AcceptResult::OutOfRoom;
        default:
            return AcceptResult::Failed;
    }
}

std::optional<long> receive(Socket s, char* buffer, std::size_t size) {
    // The length is capped at 1 << 30 so the int cast cannot overflow; a larger buffer is filled
    // in part. The result is 0 when the peer has closed, nullopt when nothing is ready, and -1 on
    // other errors.
    int n = ::recv(sock(s), buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n >= 0) return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? std::nullopt : std::optional<long>(-1);
}

std::optional<long> send(Socket s, const char* data, std::size_t size) {
    // The same 1 << 30 cap applies, so a large send may take only part of the data and the caller
    // sends the rest later.
    int n = ::send(sock(s), data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
    if (n >= 0) return n;
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? std::nullopt : std::optional<long>(-1);
}

void shutdown_send(Socket s) { ::shutdown(sock(s), SD_SEND); }

void close(Socket s) {
    // Skips kNoSocket, so a moved-from Waker closes nothing.
    if (s != kNoSocket) ::closesocket(sock(s));
}

// A datagram socket on loopback connected to itself: a datagram sent to it makes it readable,
// and only its own address can reach it.
std::expected<Waker, std::string> Waker::make() {
    if (!started()) return std::unexpected(failure("cannot make the asset server's wake-up"));
    SOCKET s = make_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return std::unexpected(failure("cannot make the asset server's wake-up"));
    sockaddr_in addr = loopback(0);
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        auto error = failure("cannot make the asset server's wake-up");
        ::closesocket(s);
        return std::unexpected(std::move(error));
    }
    Waker w;
    w.socket_ = static_cast<Socket>(s);
    return w;
}

// The source is left with kNoSocket, so only this Waker closes the socket.
Waker::Waker(Waker&& other) noexcept : socket_(other.socket_) { other.socket_ = kNoSocket; }

Waker::~Waker() { close(socket_); }

void Waker::wake() {
    char one = 1;
    ::send(sock(socket_), &one, 1, 0);
}

void Waker::drain() {
    char buffer[64];
    // Reads until recv fails, which on this non-blocking socket includes the queue being empty.
    // This way the wake-ups already handled do not wake the next poll at once.
    while (::recv(sock(socket_), buffer, sizeof buffer, 0) > 0) {
    }
}

int poll(std::span<Poll> entries, int timeout_ms) {
    std::vector<WSAPOLLFD> fds(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        fds[i].fd = sock(entries[i].socket);
        fds[i].events = static_cast<short>(((entries[i].want & kReadable) ? POLLRDNORM : 0) |
                                           ((entries[i].want & kWritable) ? POLLWRNORM : 0));
        fds[i].revents = 0;
    }
    int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
    // An interrupted wait reports 0, the same as a timeout, and the caller can poll again.
    if (n == SOCKET_ERROR) return ::WSAGetLastError() == WSAEINTR ? 0 : -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        short r = fds[i].revents;
        // Every entry's ready is rewritten, so one that had nothing this time ends up 0. Band data
        // counts as readable, and error, hang-up or invalid as kBroken.
        entries[i].ready = static_cast<short>(((r & (POLLRDNORM | POLLRDBAND)) ? kReadable : 0) |
                                              ((r & POLLWRNORM) ? kWritable : 0) |
                                              ((r & (POLLERR | POLLHUP | POLLNVAL)) ? kBroken : 0));
    }
    return n;
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

File& File::operator=(File&& other) noexcept {
    // Guards self-move, which would otherwise close the handle it keeps.
    if (this != &other) {
        if (handle_ != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

File::~File() {
    if (handle_ != kNoHandle) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::expected<File, File::Failure> File::open(const std::string& utf8_path) {
    HANDLE h = open_handle(widen(utf8_path));
    if (h == INVALID_HANDLE_VALUE)
        return std::unexpected(::GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? Failure::NoRoom : Failure::Unavailable);
    return File(reinterpret_cast<std::intptr_t>(h));
}

std::string File::real_path() const { return final_path(reinterpret_cast<HANDLE>(handle_)); }

bool File::regular() const {
    auto h = reinterpret_cast<HANDLE>(handle_);
    BY_HANDLE_FILE_INFORMATION info{};
    // Rejects folders, which open_handle can also open, as well as devices and anything that is
    // not a disk file.
    return ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

std::uint64_t File::size() const {
    LARGE_INTEGER size{};
    // A failed query returns 0, the same as an empty file.
    if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

long File::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
    std::size_t got = 0;
    while (got < size) {
        // Each read carries its own offset in the OVERLAPPED, so it does not depend on or share a
        // file pointer.
        OVERLAPPED at{};
        const std::uint64_t position = offset + got;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD n = 0;
        // Reads at most 1 << 30 per call and loops for the rest. Example: offset 100, size 50,
        // file of 120 bytes: the first read gets 20 and the next finds the end, so 20 is returned.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, 1u << 30));
        if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer + got, want, &n, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            // An error after some bytes were read returns the count so far; an error before any
            // returns -1.
            return got ? static_cast<long>(got) : -1;
        }
        if (n == 0) break;
        got += n;
    }
    return static_cast<long>(got);
}

std::string real_path(const std::filesystem::path& folder) {
    // An empty path, or one that cannot be opened, gives an empty string.
    if (folder.empty()) return {};
    HANDLE h = open_handle(folder.wstring());
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out = final_path(h);
    ::CloseHandle(h);
    return out;
}

}  // namespace parlova::host::asset_os
