#include "release_server.h"
#include "support/file_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sodium.h>

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <sstream>

namespace parlova::test {

namespace fs = std::filesystem;

void run_ok(const std::string& command_line) {
    int rc = std::system(command_line.c_str());
    ASSERT_EQ(rc, 0) << command_line;
}

void write_text(const fs::path& p, const std::string& text, bool executable) {
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
    if (executable) ::chmod(p.c_str(), 0755);
}

std::string base64_of(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string KeyPair::config_pubkey() const { return base64_of(parlova::testing::file_text(public_file)); }

KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
    KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
    run_ok(fmt::format("minisign -G -f -W -p '{}' -s '{}' >/dev/null 2>&1", k.public_file.string(),
                       k.secret_file.string()));
    return k;
}

std::string sign(const KeyPair& key, const fs::path& file, const std::string& trusted_comment, bool legacy) {
    fs::path sig = file.string() + ".minisig";
    run_ok(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}' >/dev/null 2>&1", legacy ? "-l" : "",
                       key.secret_file.string(), file.string(), sig.string(), trusted_comment));
    return base64_of(parlova::testing::file_text(sig));
}

namespace {

// One test certificate authority and one loopback server certificate per test process.
struct Certificates {
    fs::path dir, ca, cert, key;
    ~Certificates() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Certificates& certificates() {
    static std::unique_ptr<Certificates> c = [] {
        auto c = std::make_unique<Certificates>();
        std::string templ = (fs::temp_directory_path() / "parlova-test-ca-XXXXXX").string();
        c->dir = ::mkdtemp(templ.data());
        c->ca = c->dir / "ca.pem";
        c->cert = c->dir / "server.pem";
        c->key = c->dir / "server.key";
        auto d = c->dir.string();
        write_text(c->dir / "server.ext",
                   "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        run_ok(fmt::format("cd '{}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                           "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Parlova Test CA' 2>/dev/null && "
                           "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key "
                           "-out server.csr -subj '/CN=127.0.0.1' 2>/dev/null && "
                           "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                           "-out server.pem -days 2 -extfile server.ext 2>/dev/null",
                           d));
        return c;
    }();
    return *c;
}

}  // namespace

ReleaseServer::ReleaseServer() {
    std::string templ = (fs::temp_directory_path() / "parlova-update-test-XXXXXX").string();
    root_ = ::mkdtemp(templ.data());
    served_ = root_ / "www";
    fs::create_directories(served_);
    const auto& certs = certificates();
    ca_ = certs.ca;
    key_ = make_key_pair(root_, "release");

    host::SpawnOptions opts;
    opts.args = {PARLOVA_SOURCE_DIR "/tests/update/https_server.py", served_.string(), certs.cert.string(),
                 certs.key.string()};
    auto child = host::spawn_program("/usr/bin/python3", opts);
    if (!child) {
        ADD_FAILURE() << "cannot start the HTTPS server: " << child.error();
        return;
    }
    server_.emplace(std::move(*child));
    while (auto e = server_->next_for(std::chrono::seconds(20))) {
        if (e->kind == host::ChildEvent::Kind::Stdout) {
            port_ = std::atoi(e->line.c_str());
            break;
        }
        if (e->kind == host::ChildEvent::Kind::Terminated) break;
    }
    if (!port_) ADD_FAILURE() << "the HTTPS server did not start";
}

ReleaseServer::~ReleaseServer() {
    if (server_) {
        server_->kill();
        while (server_->next()) {
        }
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string ReleaseServer::url(const std::string& path) const {
    return fmt::format("https://127.0.0.1:{}/{}", port_, path);
}

host::UpdaterSettings ReleaseServer::settings(const std::string& running_version) const {
    host::UpdaterSettings s;
    s.endpoint = url("latest.json");
    s.pubkey = key_.config_pubkey();
    s.current_version = running_version;
    s.ca_file = ca_;
    s.check_timeout = std::chrono::seconds(20);
    s.download_timeout = std::chrono::seconds(60);
    return s;
}

Json ReleaseServer::publish(const std::string& version, const std::string& package,
                            std::optional<std::string> stated_version, bool legacy) {
    std::string name = fmt::format("parlova-{}-installer", version);
    write_text(served_ / name, package, true);
    std::string comment = fmt::format("timestamp:1797400000\tfile:{}\tversion:{}", name,
                                      stated_version.value_or(version));
    Json manifest = {
        {"version", version},
        {"notes", "test release"},
        {"pub_date", "2026-12-16T08:00:00Z"},
        {"platforms",
         {{host::detail::updater_target(), {{"url", url(name)}, {"signature", sign(key_, served_ / name, comment, legacy)}}}}},
    };
    write_manifest(manifest);
    return manifest;
}

void ReleaseServer::write_manifest(const Json& manifest) { write_text(served_ / "latest.json", manifest.dump(2)); }

}  // namespace parlova::test
