#pragma once
// Minisign signatures checked with libsodium: the public key in the configuration's form, the
// signature file, and the check of a file against both (Ed25519, prehashed "ED" or legacy "Ed").
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace parlova::host::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED": the signature covers the file's BLAKE2b-512 hash
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Reads a public key given as the base64 form of a minisign public-key file (the form the
// configuration carries).
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64_file);

// Reads a signature given as the base64 form of a minisign signature file.
std::expected<Signature, std::string> parse_signature(std::string_view base64_file);

// The largest file a legacy signature is checked for: its check needs the whole file in memory.
inline constexpr std::uint64_t kLegacyMaxFileBytes = std::uint64_t{64} << 20;

// Checks a file against a signature and a key: the key id must match, the file's signature and the
// global signature over the trusted comment must both verify. A prehashed signature's file is read
// in pieces; a legacy one's only up to kLegacyMaxFileBytes ("the file is too large to be checked
// against a legacy signature"). Errors are sentences for the learner.
std::expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig,
                                             const std::filesystem::path& file);

}  // namespace parlova::host::minisign
