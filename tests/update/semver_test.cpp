/*
 * Checks semantic-version parsing and precedence. The cases cover which remote versions count as
 * newer than 0.1.0, an ascending chain compared pair by pair in both directions, numeric
 * comparison of numbers, how a version splits into its parts, and the exact fault text for each
 * kind of malformed input. The helper v parses a literal and records a failure with its text,
 * without stopping the test.
 */
#include "host/semver.h"

#include <gtest/gtest.h>

namespace parlova::host {
namespace {

SemVer v(const char* text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
    // A default SemVer is returned on failure, so the test goes on and reports its later checks as
    // well.
    return parsed.value_or(SemVer{});
}

TEST(SemVer, OffersOnlyHigherVersionsThanTheRunningOne) {
    struct Case {
        const char* remote;
        bool newer;
    } cases[] = {
        {"0.1.1", true},  {"0.2.0", true},       {"1.0.0", true},  {"0.1.0", false},
        {"0.0.9", false}, {"0.1.0-beta", false}, {"0.1.0+build.7", false},
        {"0.1.1-rc.1", true},  // a pre-release of a higher release is still higher
    };
    // "Newer" means strictly higher precedence. 0.1.0-beta ranks below 0.1.0, and build metadata
    // leaves 0.1.0+build.7 equal to it, so neither one is offered.
    for (const auto& c : cases)
        EXPECT_EQ(compare_precedence(v(c.remote), v("0.1.0")) > 0, c.newer) << c.remote;
}

TEST(SemVer, PrecedenceFollowsTheStandardOrdering) {
    const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1",  "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                               "1.0.1",        "1.9.0",          "1.10.0",           "2.0.0"};
    // Twelve entries give eleven adjacent pairs, each checked both ways. The pair beta.2 < beta.11
    // shows that numeric identifiers compare as numbers, not as text.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_TRUE(compare_precedence(v(ascending[i]), v(ascending[i + 1])) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_precedence(v(ascending[i + 1]), v(ascending[i])) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
}

TEST(SemVer, NumbersCompareAsNumbersAndBuildMetadataIsIgnored) {
    EXPECT_TRUE(compare_precedence(v("0.10.0"), v("0.9.0")) > 0);
    EXPECT_TRUE(compare_precedence(v("1.0.0-alpha.10"), v("1.0.0-alpha.9")) > 0);
    // Build metadata takes no part in precedence, so different builds of 1.0.0 compare equal.
    EXPECT_TRUE(compare_precedence(v("1.0.0+a.1"), v("1.0.0+b.2")) == 0);
    // The largest 64-bit unsigned value still parses as a major number; "too large" starts one
    // digit count above it.
    EXPECT_TRUE(compare_precedence(v("18446744073709551615.0.0"), v("18446744073709551615.0.0")) == 0);
}

TEST(SemVer, ReadsEveryPartOfAVersion) {
    auto x = v("12.3.45-rc.1.x-y+sha.0a1");
    EXPECT_EQ(x.major, 12u);
    EXPECT_EQ(x.minor, 3u);
    EXPECT_EQ(x.patch, 45u);
    // Pre-release text is split at dots, and a hyphen inside an identifier stays part of it.
    EXPECT_EQ(x.pre, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(x.build, "sha.0a1");
}

TEST(SemVer, MalformedVersionsAreRefusedWithTheirFault) {
    struct Case {
        const char* text;
        const char* fault;
    } cases[] = {
        {"", "it needs major, minor and patch numbers"},
        {"1.2", "it needs major, minor and patch numbers"},
        {"1.2.3.4", "it needs major, minor and patch numbers"},
        {"v1.2.3", "the major version is not a number"},
        {"1.x.3", "the minor version is not a number"},
        {"1.2.", "the patch version is not a number"},
        {"01.2.3", "the major version has a leading zero"},
        {"99999999999999999999.0.0", "the major version is too large"},
        {"1.2.3-", "a pre-release identifier is empty"},
        {"1.2.3-a..b", "a pre-release identifier is empty"},
        {"1.2.3-01", "the pre-release identifier \"01\" has a leading zero"},
        {"1.2.3-be$ta", "the pre-release identifier \"be$ta\" has a character other than letters, digits and hyphens"},
        {"1.2.3+", "a build identifier is empty"},
        {"1.2.3 ", "the patch version is not a number"},
    };
    for (const auto& c : cases) {
        auto r = parse_semver(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        // Every fault is reported as the quoted input, then "is not a semantic version:", then the
        // specific fault.
        EXPECT_EQ(r.error(), std::string("\"") + c.text + "\" is not a semantic version: " + c.fault);
    }
}

}  // namespace
}  // namespace parlova::host
