#include "release_server.h"
#include "support/file_text.h"

#include <gtest/gtest.h>
#include <sodium.h>
#ifdef _WIN32
#include "support/peers.h"
#else
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <fmt/format.h>
#include <fstream>

namespace parlova::test {

namespace fs = std::filesystem;

namespace {

// A path as the shell of run_ok sees it.
std::string shell_path(const fs::path& p) {
#ifdef _WIN32
    // On Windows the command line runs in the Linux side's shell, so paths are given in its form.
    return parlova::testing::unix_path(p);
#else
    return p.string();
#endif
}

}  // namespace

void run_ok(const std::string& command_line) {
#ifdef _WIN32
    // minisign and the shell are the Linux side's: run through the peer helper.
    int rc = parlova::testing::Peers::get().run({"sh", "-c", command_line});
#else
    // std::system returns the shell's status, and it is 0 only when the command line exited 0.
    int rc = std::system(command_line.c_str());
#endif
    ASSERT_EQ(rc, 0) << command_line;
}

void write_text(const fs::path& p, const std::string& text, bool executable) {
    {
        // The trunc flag replaces earlier content, and binary mode keeps bytes as given. The inner
        // block closes the stream before chmod runs.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << text;
    }
#ifdef _WIN32
    (void)executable;  // a file's name, not its mode, makes a Windows program
#else
    if (executable) ::chmod(p.c_str(), 0755);
#endif
}

std::string base64_of(const std::string& bytes) {
    // The encoded length counts one byte for the terminating NUL that sodium_bin2base64 writes;
    // the resize below drops it.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// The whole public-key file is encoded, comment line included, because that file text is what the
// configuration carries.
std::string KeyPair::config_pubkey() const { return base64_of(parlova::testing::file_text(public_file)); }

KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
    KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
    // "-G" generates a pair, "-f" overwrites existing files and "-W" sets no password, so the tool
    // never waits for input. Its output is discarded.
    run_ok(fmt::format("minisign -G -f -W -p '{}' -s '{}' >/dev/null 2>&1", shell_path(k.public_file),
                       shell_path(k.secret_file)));
    return k;
}

std::string sign(const KeyPair& key, const fs::path& file, const std::string& trusted_comment, bool legacy) {
    fs::path sig = file.string() + ".minisig";
    // Only when legacy is set is "-l" added. "-x" places the signature next to the file, and "-t"
    // sets the comment that the signature covers.
    run_ok(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}' >/dev/null 2>&1", legacy ? "-l" : "",
                       shell_path(key.secret_file), shell_path(file), shell_path(sig), trusted_comment));
    return base64_of(parlova::testing::file_text(sig));
}

// The release key pair is made as release.pub and release.key in the server's root folder when the
// server is built.
ReleaseServer::ReleaseServer() : key_(make_key_pair(files_.root(), "release")) {}

std::string ReleaseServer::url(const std::string& path) const { return files_.url(path); }

host::UpdaterSettings ReleaseServer::settings(const std::string& running_version) const {
    host::UpdaterSettings s;
    s.endpoint = url("latest.json");
    s.pubkey = key_.config_pubkey();
    s.current_version = running_version;
    s.ca_file = files_.ca_file();
    s.check_timeout = std::chrono::seconds(20);
    s.download_timeout = std::chrono::seconds(60);
    return s;
}

Json ReleaseServer::publish(const std::string& version, const std::string& package,
                            std::optional<std::string> stated_version, bool legacy) {
    // The same name appears in the signature's "file:" field and at the end of the manifest's URL,
    // so the updater can compare the two.
    std::string name = fmt::format("parlova-{}-installer", version);
    write_text(served() / name, package, true);
    // stated_version lets a test make the signature claim a version other than the one the
    // manifest offers.
    std::string comment = fmt::format("timestamp:1797400000\tfile:{}\tversion:{}", name,
                                      stated_version.value_or(version));
    Json manifest = {
        {"version", version},
        {"notes", "test release"},
        {"pub_date", "2026-12-16T08:00:00Z"},
        {"platforms",
         {{host::detail::updater_target(), {{"url", url(name)}, {"signature", sign(key_, served() / name, comment, legacy)}}}}},
    };
    write_manifest(manifest);
    return manifest;
}

// Tests measure a manifest's size from the same dump(2) text, so the served file and those sizes
// always agree.
void ReleaseServer::write_manifest(const Json& manifest) { write_text(served() / "latest.json", manifest.dump(2)); }

}  // namespace parlova::test
