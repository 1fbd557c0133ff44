#pragma once
// A loopback update server for tests: a test certificate authority, an HTTPS file server started
// as a real process, minisign key pairs made with the real tool, and helpers that publish signed
// releases into the served folder.
#include <filesystem>
#include <optional>
#include <string>

#include "host/child_process.h"
#include "host/json.h"
#include "host/updater.h"

namespace parlova::test {

// Runs a shell command line; fails the test when it does not exit 0.
void run_ok(const std::string& command_line);
void write_text(const std::filesystem::path& p, const std::string& text, bool executable = false);
std::string base64_of(const std::string& bytes);

// A minisign key pair made by the real tool, without a password.
struct KeyPair {
    std::filesystem::path public_file, secret_file;
    std::string config_pubkey() const;  // the configuration's form: base64 of the public-key file
};
KeyPair make_key_pair(const std::filesystem::path& dir, const std::string& name);

// Signs a file with the real tool; gives the base64 form of the signature file.
std::string sign(const KeyPair& key, const std::filesystem::path& file, const std::string& trusted_comment,
                 bool legacy = false);

class ReleaseServer {
public:
    ReleaseServer();
    ~ReleaseServer();

    const std::filesystem::path& root() const { return root_; }  // a fresh temporary folder
    const std::filesystem::path& served() const { return served_; }
    const std::filesystem::path& ca_file() const { return ca_; }
    const KeyPair& key() const { return key_; }
    std::string url(const std::string& path) const;

    // Settings that point the facility at this server, trusting its CA and its key.
    host::UpdaterSettings settings(const std::string& running_version) const;

    // Publishes a package with that content and a manifest offering it for this platform; the
    // signature states the version unless told otherwise. Returns the manifest written.
    Json publish(const std::string& version, const std::string& package,
                 std::optional<std::string> stated_version = std::nullopt, bool legacy = false);
    void write_manifest(const Json& manifest);

private:
    std::filesystem::path root_, served_, ca_;
    KeyPair key_;
    std::optional<host::Child> server_;
    int port_ = 0;
};

}  // namespace parlova::test
