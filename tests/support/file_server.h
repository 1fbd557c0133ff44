#pragma once
// A real HTTPS file server on loopback for the tests that fetch (the dictionary pack, the updates):
// tests/support/file_server.py started as a process, serving a scratch folder with a certificate
// made by openssl for this run. Its certificate authority is handed to the client by the test only;
// on Windows, where the client trusts the system's store alone, it is added to the store of the
// test's own wine prefix while the server lives, and the programs run through the peer helper.
#ifdef _WIN32
#include "support/peers.h"  // the system's headers first

#include <wincrypt.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
    // trusted: on Windows, whether its authority is the one in the system's store (there the
    // client has no other trust); on Linux every server has an authority of its own.
    explicit FileServer(bool trusted = true) {
#ifdef _WIN32
        if (trusted) {
            const auto& ca = process_ca();
            for (const char* f : {"ca.pem", "ca.key"}) std::filesystem::copy_file(ca.dir.path() / f, dir_.path() / f);
        }
        make_certificates(!trusted);
#else
        (void)trusted;
        make_certificates(true);
#endif
        std::filesystem::create_directories(files());
        pid_ = start({host_path(dir_.path() / "server.pem"), host_path(dir_.path() / "server.key"), host_path(root())},
                     port_);
    }
    ~FileServer() {
#ifdef _WIN32
        for (int id : {pid_, proxy_pid_})
            if (id > 0) Peers::get().stop(id);
#else
        for (pid_t pid : {pid_, proxy_pid_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
#endif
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
        proxy_pid_ = start({"--proxy", host_path(root())}, port);
        return port;
    }
    std::vector<std::string> connects() const { return lines(root() / "connects"); }

private:
#ifdef _WIN32
    // One authority for every trusted server of the test program, in the current user's root store
    // of the test's wine prefix from its first server to the program's end (the system reads its
    // store of authorities once per process).
    struct ProcessCa {
        ScratchDir dir;
        std::string der;
        ProcessCa() {
            const std::string cmd = "cd '" + host_path(dir.path()) + "' && " + std::string(kMakeCa) + "true";
            if (Peers::get().run({"sh", "-c", cmd}) != 0) throw std::runtime_error("openssl could not make the test CA");
            const std::string pem = file_text(dir.path() / "ca.pem");
            DWORD size = 0;
            ::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
            der.assign(size, '\0');
            ::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                   &size, nullptr, nullptr);
            HCERTSTORE store = root_store();
            if (!store || !::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                              reinterpret_cast<const BYTE*>(der.data()), size,
                                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
                throw std::runtime_error("cannot add the test CA to the certificate store");
            ::CertCloseStore(store, 0);
        }
        ~ProcessCa() {
            HCERTSTORE store = root_store();
            PCCERT_CONTEXT cert = ::CertCreateCertificateContext(
                X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
            PCCERT_CONTEXT found = store && cert ? ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                                               CERT_FIND_EXISTING, cert, nullptr)
                                                 : nullptr;
            if (found) ::CertDeleteCertificateFromStore(found);  // frees `found`
            if (cert) ::CertFreeCertificateContext(cert);
            if (store) ::CertCloseStore(store, 0);
        }
    };
    static const ProcessCa& process_ca() {
        static const ProcessCa ca;
        return ca;
    }
    static HCERTSTORE root_store() {
        return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    }
    static std::string host_path(const std::filesystem::path& p) { return unix_path(p); }
#else
    static std::string host_path(const std::filesystem::path& p) { return p.string(); }
#endif

    static std::vector<std::string> lines(const std::filesystem::path& file) {
        std::vector<std::string> out;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Runs file_server.py with these arguments and reads the port it prints.
#ifdef _WIN32
    static int start(const std::vector<std::string>& args, int& port) {
        std::vector<std::string> argv{"tests/support/file_server.py"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto [id, line] = Peers::get().start(argv);
        if (line.empty()) throw std::runtime_error("the file server did not start");
        port = std::stoi(line);
        return id;
    }
#else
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
#endif

#ifdef _WIN32
    // Wine's check of an ECDSA certificate signature fails now and then for a sound one (one server
    // in a few dozen was refused, "SSL connect error"): there the authority signs with RSA. Its key
    // takes a quarter of a second to make.
    static constexpr const char* kMakeCa =
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem "
#else
    static constexpr const char* kMakeCa =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
#endif
        "-days 2 -subj '/CN=Parlova test CA' -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null && ";

    // The server's certificate, under a new authority or the one already in the folder.
    void make_certificates(bool new_ca) {
        std::filesystem::create_directories(root());
        // The address is also a DNS name: wine's certificate check matches the server's name
        // against DNS names only.
        std::ofstream(dir_.path() / "server.ext") << "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\n"
                                                     "basicConstraints=CA:FALSE\n"
                                                     "extendedKeyUsage=serverAuth\n";
        const std::string cmd =
            "cd '" + host_path(dir_.path()) + "' && " + std::string(new_ca ? kMakeCa : "") +
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
            "-subj '/CN=127.0.0.1' 2>/dev/null && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
            "-extfile server.ext 2>/dev/null";
#ifdef _WIN32
        const int rc = Peers::get().run({"sh", "-c", cmd});
#else
        const int rc = std::system(cmd.c_str());
#endif
        if (rc != 0) throw std::runtime_error("openssl could not make the test certificates");
    }

    ScratchDir dir_;
#ifdef _WIN32
    int pid_ = -1;
    int proxy_pid_ = -1;
#else
    pid_t pid_ = -1;
    pid_t proxy_pid_ = -1;
#endif
    int port_ = 0;
};

}  // namespace parlova::testing
