#pragma once
// A loopback update server for tests: the tests' HTTPS file server, minisign key pairs made with the
// real tool, and helpers that publish signed releases into the served folder.
#include <filesystem>
#include <optional>
#include <string>

#include "host/json.h"
#include "host/updater.h"
#include "support/file_server.h"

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

    std::filesystem::path root() const { return files_.root(); }  // a fresh temporary folder
    std::filesystem::path served() const { return files_.files(); }
    std::filesystem::path ca_file() const { return files_.ca_file(); }
    const KeyPair& key() const { return key_; }
    std::string url(const std::string& path) const;
    std::vector<std::string> requests() const { return files_.requests(); }  // one JSON text each

    // Settings that point the facility at this server, trusting its CA and its key.
    host::UpdaterSettings settings(const std::string& running_version) const;

    // Publishes a package with that content and a manifest offering it for this platform; the
    // signature states the version unless told otherwise. Returns the manifest written.
    Json publish(const std::string& version, const std::string& package,
                 std::optional<std::string> stated_version = std::nullopt, bool legacy = false);
    void write_manifest(const Json& manifest);
#ifdef _WIN32
    // Takes the test CA out of the system's store before the server ends.
    void distrust() { files_.distrust(); }
#endif

private:
    testing::FileServer files_;
    KeyPair key_;
};

}  // namespace parlova::test
