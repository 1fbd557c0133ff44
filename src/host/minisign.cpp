#include "host/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

namespace parlova::host::minisign {

namespace {

void sodium_ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();  // only fails when the system has no randomness source
    });
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), "\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::unexpected(std::string("not base64"));
    out.resize(len);
    return out;
}

// The lines of a minisign file, without line breaks ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    // The id is a little-endian number, written as the signing tool writes it: hexadecimal without
    // leading zeros, so the text matches the comment line of the key files.
    std::uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | id[i];
    return fmt::format("{:X}", n);
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file) {
    sodium_ready();
    const std::string bad = "the update's public key is not a minisign public key";
    auto file = base64_decode(base64_file);
    if (!file) return std::unexpected(bad);
    auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected(bad);
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::unexpected(bad);
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view base64_file) {
    sodium_ready();
    const std::string bad = "the update's signature is not a minisign signature";
    auto file = base64_decode(base64_file);
    if (!file) return std::unexpected(bad);
    auto lines = lines_of(*file);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return std::unexpected(bad);
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 74) return std::unexpected(bad);
    Signature sig;
    if (raw->compare(0, 2, "ED") == 0)
        sig.prehashed = true;
    else if (raw->compare(0, 2, "Ed") == 0)
        sig.prehashed = false;
    else
        return std::unexpected(std::string("the update's signature uses an algorithm other than Ed25519"));
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return std::unexpected(bad);
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file) {
    sodium_ready();
    if (sig.key_id != key.key_id)
        return std::unexpected(fmt::format(
            "the update was signed with another key (key id {}) than the update's public key (key id {})",
            key_id_text(sig.key_id), key_id_text(key.key_id)));

    std::ifstream f(file, std::ios::binary);  // a wide path on Windows, the bytes on Linux
    if (!f) return std::unexpected(fmt::format("cannot read the downloaded update: {}", std::strerror(errno)));
    std::vector<unsigned char> message;  // the whole file (legacy) or its hash (prehashed)
    std::vector<unsigned char> buf(1 << 16);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    for (;;) {
        f.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        const auto n = static_cast<size_t>(f.gcount());
        if (n == 0) break;
        if (sig.prehashed) {
            crypto_generichash_update(&state, buf.data(), n);
        } else {
            if (message.size() + n > kLegacyMaxFileBytes)
                return std::unexpected(std::string("the file is too large to be checked against a legacy signature"));
            message.insert(message.end(), buf.begin(), buf.begin() + n);
        }
    }
    if (f.bad()) return std::unexpected(std::string("cannot read the downloaded update"));
    if (sig.prehashed) {
        message.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash_final(&state, message.data(), message.size());
    }
    if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
        return std::unexpected(std::string("signature does not match the update's public key"));

    std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return std::unexpected(std::string("the signature's trusted comment does not match the update's public key"));
    return {};
}

}  // namespace parlova::host::minisign
