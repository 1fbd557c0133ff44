#pragma once
// Semantic versions (SemVer 2.0) and their precedence: the self-update facility's rule for which
// release counts as newer than the running program.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace parlova::host {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers, empty for a release
    std::string build;             // build metadata, kept only to print the version back
};

// Reads a version in the strict SemVer 2.0 form ("1.2.3", "1.2.3-beta.1", "1.2.3+sha.5"); a
// malformed text gives a sentence naming the text and the fault.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: numbers compare as numbers, a pre-release ranks below its release, numeric
// identifiers rank below alphanumeric ones, and build metadata is ignored (so two versions that
// differ only in it are equivalent).
std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace parlova::host
