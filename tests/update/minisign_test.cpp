/*
 * Checks minisign key and signature parsing and file verification against keys and signatures made
 * by the real minisign tool. SetUp makes two key pairs, "owner" and "other", and a package file in
 * a scratch folder. Each test signs through test::sign, parses the base64 text with
 * parse_signature and verifies with verify_file under the owner's public key. The cases cover
 * prehashed and legacy signatures, the size bound for legacy ones, how key ids are printed, and
 * the exact refusal text for a changed file, a foreign key, a relabelled key id, an edited trusted
 * comment and malformed input.
 */
#include "host/minisign.h"

#include <gtest/gtest.h>

#include <fstream>

#include "release_server.h"
#include "support/file_text.h"
#include "support/scratch.h"

namespace parlova::host::minisign {
namespace {

namespace fs = std::filesystem;
using test::base64_of;
using parlova::testing::file_text;
using test::write_text;

class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        dir = scratch.path();
        key = test::make_key_pair(dir, "owner");
        other = test::make_key_pair(dir, "other");
        file = dir / "package";
        // The package is 200,003 bytes: 200,000 'p' bytes and "end". A later test flips byte 1000,
        // which lies inside the 'p' run.
        write_text(file, std::string(200'000, 'p') + "end");
    }

    PublicKey public_key(const test::KeyPair& k) {
        // A parse failure is recorded as a non-fatal expectation that carries the parser's text. A
        // default PublicKey is returned, so the test fails at its later checks instead of stopping
        // here.
        auto pk = parse_public_key(k.config_pubkey());
        EXPECT_TRUE(pk.has_value()) << (pk ? "" : pk.error());
        return pk.value_or(PublicKey{});
    }
    Signature signature(const std::string& base64) {
        // This follows the same pattern as public_key: the failure text is reported, and a default
        // Signature lets the caller continue.
        auto s = parse_signature(base64);
        EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
        return s.value_or(Signature{});
    }

    parlova::testing::ScratchDir scratch;
    fs::path dir, file;
    test::KeyPair key, other;
};

TEST_F(Minisign, PrehashedAndLegacySignaturesOfTheToolVerify) {
    for (bool legacy : {false, true}) {
        auto sig = signature(test::sign(key, file, "version:0.2.0", legacy));
        // Without "-l" the tool makes a prehashed signature, so prehashed must be the negation of
        // legacy on both passes.
        EXPECT_EQ(sig.prehashed, !legacy);
        EXPECT_EQ(sig.trusted_comment, "version:0.2.0");
        auto ok = verify_file(public_key(key), sig, file);
        EXPECT_TRUE(ok.has_value()) << (ok ? "" : ok.error());
    }
}

TEST_F(Minisign, ALegacySignatureIsCheckedOnlyForAFileItCanHoldInMemory) {
    auto sig = signature(test::sign(key, file, "version:0.2.0", /*legacy=*/true));
    // A file of holes, one byte past the bound: refused before the check, not read whole.
    const fs::path big = dir / "big";
    { std::ofstream(big, std::ios::binary); }
    // resize_file grows the empty file to one byte past kLegacyMaxFileBytes without writing any
    // data. The expected text is the size refusal, not a mismatch, even though the signature was
    // made over another file.
    fs::resize_file(big, kLegacyMaxFileBytes + 1);
    auto r = verify_file(public_key(key), sig, big);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the file is too large to be checked against a legacy signature");
}

TEST_F(Minisign, TheKeyIdIsPrintedAsTheToolPrintsIt) {
    auto text = file_text(key.public_file);  // "untrusted comment: minisign public key <ID>"
    // Adding 4 skips "key ". The id then runs to the end of the first line, so "…public key
    // ABCD\n" yields "ABCD".
    auto start = text.find("key ") + 4;
    auto id = text.substr(start, text.find('\n', start) - start);
    EXPECT_EQ(key_id_text(public_key(key).key_id), id);
}

TEST_F(Minisign, AFileChangedByOneByteIsRefused) {
    for (bool legacy : {false, true}) {
        auto sig = signature(test::sign(key, file, "version:0.2.0", legacy));
        auto bytes = file_text(file);
        // Flipping the low bit changes exactly one byte. The restore below writes the original
        // back, so the second pass signs and checks unchanged content.
        bytes[1000] ^= 1;
        write_text(file, bytes);
        auto r = verify_file(public_key(key), sig, file);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "signature does not match the update's public key");
        bytes[1000] ^= 1;
        write_text(file, bytes);
    }
}

TEST_F(Minisign, ASignatureByAnotherKeyIsRefusedByItsKeyId) {
    auto sig = signature(test::sign(other, file, "version:0.2.0"));
    auto r = verify_file(public_key(key), sig, file);
    ASSERT_FALSE(r.has_value());
    // The key ids are compared before the signature bytes. The refusal names both ids in the form
    // key_id_text prints.
    EXPECT_EQ(r.error(), "the update was signed with another key (key id " + key_id_text(public_key(other).key_id) +
                             ") than the update's public key (key id " + key_id_text(public_key(key).key_id) + ")");
}

TEST_F(Minisign, ASignatureForgedUnderTheRightKeyIdIsRefused) {
    // Another key's signature relabelled with the trusted key's id must still fail.
    auto sig = signature(test::sign(other, file, "version:0.2.0"));
    // Overwriting key_id gets past the key-id comparison, so the refusal here must come from
    // checking the signature bytes against the key.
    sig.key_id = public_key(key).key_id;
    auto r = verify_file(public_key(key), sig, file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "signature does not match the update's public key");
}

TEST_F(Minisign, AnEditedTrustedCommentIsRefused) {
    auto sig = signature(test::sign(key, file, "version:0.2.0"));
    // Only the comment text is changed; the signature bytes are left as they are. The expected
    // error shows that the comment is checked on its own, apart from the file.
    sig.trusted_comment = "version:9.9.9";
    auto r = verify_file(public_key(key), sig, file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the signature's trusted comment does not match the update's public key");
}

TEST_F(Minisign, MalformedKeysAndSignaturesAreRefused) {
    // The inputs are empty text, non-base64 text, a comment line with no key line, a key line too
    // short to be a key, and the base64 of the secret-key file. Each one must give the same single
    // error text.
    for (const std::string& bad : {std::string(""), std::string("not base64!"), base64_of("untrusted comment: x\n"),
                                   base64_of("untrusted comment: x\nRWQ=\n"), base64_of(file_text(key.secret_file))})
        EXPECT_EQ(parse_public_key(bad).error(), "the update's public key is not a minisign public key") << bad;

    test::sign(key, file, "t");
    auto sig_text = file_text(fs::path(file.string() + ".minisig"));
    // Searching backwards from size()-2 skips the final newline and finds the newline that ends
    // the line before the last. Keeping up to it drops the file's last line.
    auto no_global = sig_text.substr(0, sig_text.rfind('\n', sig_text.size() - 2) + 1);
    // The last candidate is a valid public key in the configuration's form, which must still not
    // parse as a signature.
    for (const std::string& bad : {std::string(""), std::string("%%%"), base64_of("untrusted comment: x\n"),
                                   base64_of(no_global), key.config_pubkey()})
        EXPECT_EQ(parse_signature(bad).error(), "the update's signature is not a minisign signature") << bad;
}

}  // namespace
}  // namespace parlova::host::minisign
