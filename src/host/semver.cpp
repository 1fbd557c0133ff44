#include "host/semver.h"
#include "host/try.h"

#include <fmt/format.h>

namespace parlova::host {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// A numeric part: digits only, no leading zero, within 64 bits.
std::expected<std::uint64_t, std::string> number(std::string_view s, std::string_view what) {
    if (!all_digits(s)) return std::unexpected(fmt::format("the {} is not a number", what));
    if (s.size() > 1 && s[0] == '0')
        return std::unexpected(fmt::format("the {} has a leading zero", what));
    std::uint64_t v = 0;
    for (char c : s) {
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::unexpected(fmt::format("the {} is too large", what));
        v = v * 10 + d;
    }
    return v;
}

std::expected<SemVer, std::string> parse(std::string_view text) {
    SemVer v;
    std::string_view core = text;
    std::string_view pre, build;
    bool has_pre = false, has_build = false;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    auto nums = split_dots(core);
    if (nums.size() != 3) return std::unexpected(std::string("it needs major, minor and patch numbers"));
    v.major = TRY(number(nums[0], "major version"));
    v.minor = TRY(number(nums[1], "minor version"));
    v.patch = TRY(number(nums[2], "patch version"));
    if (has_pre) {
        for (auto id : split_dots(pre)) {
            if (id.empty()) return std::unexpected(std::string("a pre-release identifier is empty"));
            for (char c : id)
                if (!is_ident_char(c))
                    return std::unexpected(fmt::format("the pre-release identifier \"{}\" has a character other than letters, digits and hyphens", id));
            if (all_digits(id) && id.size() > 1 && id[0] == '0')
                return std::unexpected(fmt::format("the pre-release identifier \"{}\" has a leading zero", id));
            v.pre.emplace_back(id);
        }
    }
    if (has_build) {
        for (auto id : split_dots(build)) {
            if (id.empty()) return std::unexpected(std::string("a build identifier is empty"));
            for (char c : id)
                if (!is_ident_char(c))
                    return std::unexpected(fmt::format("the build identifier \"{}\" has a character other than letters, digits and hyphens", id));
        }
        v.build = std::string(build);
    }
    return v;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
    auto v = parse(text);
    if (!v) return std::unexpected(fmt::format("\"{}\" is not a semantic version: {}", text, v.error()));
    return v;
}

std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() || b.pre.empty()) return b.pre.size() <=> a.pre.size();  // release ranks higher
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // No leading zeros, so the longer number is the larger one.
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            if (auto c = x.compare(y) <=> 0; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::weak_ordering::less : std::weak_ordering::greater;
        } else if (auto c = x.compare(y) <=> 0; c != 0) {
            return c;
        }
    }
    return a.pre.size() <=> b.pre.size();
}

}  // namespace parlova::host
