// The child-process facility on Windows: CreateProcessW without a console window, the output read
// through pipes by one thread per stream, and the exit code once both streams have closed.
#include <windows.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "host/child_process.h"
#include "host/windows/child_impl.h"
#include "host/paths.h"
#include "host/windows/text.h"

namespace parlova::host {

void Child::kill() {
    // Ends the process with exit code 1. Once its pipes close, the reader threads report
    // Terminated with the code that GetExitCodeProcess reads.
    if (impl_->process) ::TerminateProcess(impl_->process, 1);
}

namespace {

// Quotes one argument the way the C runtime's command-line parser splits it again.
std::wstring quote(const std::wstring& arg) {
    // An argument with no blank, tab, newline, vertical tab or quote passes unchanged; an empty
    // one becomes "".
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote: a\"b becomes
        // "a\\\"b". Backslashes elsewhere stay as they are.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// The shared_ptr keeps Impl alive for this detached thread even after the Child is gone.
void read_stream(std::shared_ptr<Child::Impl> impl, HANDLE pipe, ChildEvent::Kind kind) {
    std::string pending;
    char buf[8192];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(pipe, buf, sizeof buf, &n, nullptr) || n == 0) break;
        pending.append(buf, n);
        size_t start = 0;
        // Each complete line is pushed without its "\r\n" or "\n", and the rest stays pending. For
        // example, "a\r\nb" pushes "a" and keeps "b".
        for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = pending.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            impl->push({kind, std::move(line), std::nullopt});
        }
        pending.erase(0, start);
    }
    // A last line without a newline is still pushed once the stream ends.
    if (!pending.empty()) {
        if (pending.back() == '\r') pending.pop_back();
        impl->push({kind, std::move(pending), std::nullopt});
    }
    ::CloseHandle(pipe);
    // Only the thread that takes the count from 2 to 0 waits for the process. Terminated is
    // therefore pushed after every line of both streams.
    if (--impl->open_streams != 0) return;
    ::WaitForSingleObject(impl->process, INFINITE);
    DWORD code = 0;
    std::optional<int> exit_code;
    // If the exit code cannot be read, Terminated carries no code.
    if (::GetExitCodeProcess(impl->process, &code)) exit_code = static_cast<int>(code);
    impl->push({ChildEvent::Kind::Terminated, {}, exit_code});
}

}  // namespace

std::expected<Child, std::string> spawn_program(const std::filesystem::path& program, const SpawnOptions& options) {
    // Both pipes are made inheritable; their read ends are then marked not inheritable, so the
    // child gets only the write ends.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) return std::unexpected(last_error_text());
    if (!::CreatePipe(&err_read, &err_write, &inherit, 0)) {
        auto e = last_error_text();
        ::CloseHandle(out_read);
        ::CloseHandle(out_write);
        return std::unexpected(e);
    }
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    std::wstring command = quote(program.wstring());
    for (const auto& a : options.args) command += L" " + quote(widen(a));

    // The inherited environment with the given variables replaced or added, as a sorted-free block.
    std::wstring block;
    if (wchar_t* env = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
            std::wstring_view kv(p);
            // The search starts at 1 because Windows keeps entries whose names begin with "=".
            // Names are compared without regard to case, and each inherited entry with a given
            // name is dropped.
            auto eq = kv.find(L'=', 1);
            bool replaced = false;
            for (const auto& [k, v] : options.env)
                if (eq != std::wstring_view::npos && _wcsicmp(std::wstring(kv.substr(0, eq)).c_str(), widen(k).c_str()) == 0)
                    replaced = true;
            if (!replaced) block.append(kv).push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(env);
    }
    for (const auto& [k, v] : options.env) block.append(widen(k) + L"=" + widen(v)).push_back(L'\0');
    // The block ends with an extra null after the last entry's own null, which ends the list.
    block.push_back(L'\0');

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out_write;
    si.hStdError = err_write;
    PROCESS_INFORMATION pi{};
    std::wstring cwd = options.cwd ? options.cwd->wstring() : std::wstring();
    BOOL started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                    CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, block.data(),
                                    cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    // The error text is taken before the CloseHandle calls below can change the last error.
    std::string error = started ? std::string() : last_error_text();
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (!started) {
        ::CloseHandle(out_read);
        ::CloseHandle(err_read);
        return std::unexpected(fmt::format("failed to run {}: {}", narrow(program.wstring()), error));
    }
    ::CloseHandle(pi.hThread);

    auto impl = std::make_shared<Child::Impl>();
    impl->pid = static_cast<int>(pi.dwProcessId);
    impl->process = pi.hProcess;  // kept for the life of the process, like the job's handle
    // Detached threads, each holding impl; they end on their own when their stream closes.
    std::thread(read_stream, impl, out_read, ChildEvent::Kind::Stdout).detach();
    std::thread(read_stream, impl, err_read, ChildEvent::Kind::Stderr).detach();
    return Child(impl);
}

std::expected<Child, std::string> spawn_sidecar(std::string_view name, const SpawnOptions& options) {
    return spawn_program(sidecar_path(name), options);
}

}  // namespace parlova::host
