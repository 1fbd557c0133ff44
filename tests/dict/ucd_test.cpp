// The generated Unicode tables against ICU, the reference the Linux system has: every code point's
// properties and lower-case mapping, and the Final_Sigma rule in context.
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dict/text.h"
#include "dict/ucd/tables.h"
#include "host/utf8.h"

using namespace parlova;

namespace {

std::string icu_lower(const std::string& text) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &err), &ucasemap_close);
    std::string out(text.size() * 3 + 8, '\0');
    const int32_t len = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                             static_cast<int32_t>(text.size()), &err);
    EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    out.resize(static_cast<size_t>(len));
    return out;
}

std::string utf8_of(char32_t c) {
    std::string s;
    host::utf8::append(s, c);
    return s;
}

}  // namespace

TEST(UnicodeTables, EveryCodePointHasICUsPropertiesAndLowerCase) {
    int mismatches = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const auto u = static_cast<UChar32>(c);
        const bool alnum = u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
        const bool cased = u_hasBinaryProperty(u, UCHAR_CASED);
        const bool ignorable = u_hasBinaryProperty(u, UCHAR_CASE_IGNORABLE);
        const std::string text = utf8_of(c);
        const std::string lower = dict::lower_case(text), expected = icu_lower(text);
        const bool same = dict::is_alphanumeric(c) == alnum && dict::ucd::is_cased(c) == cased &&
                          dict::ucd::is_case_ignorable(c) == ignorable && lower == expected;
        if (!same && ++mismatches <= 20)
            ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(c) << ": alphanumeric "
                          << dict::is_alphanumeric(c) << " (ICU " << alnum << "), cased " << dict::ucd::is_cased(c)
                          << " (ICU " << cased << "), case-ignorable " << dict::ucd::is_case_ignorable(c) << " (ICU "
                          << ignorable << "), lower \"" << lower << "\" (ICU \"" << expected << "\")";
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(UnicodeTables, CapitalSigmaIsFinalOnlyAfterACasedLetterAndBeforeNone) {
    struct Case {
        const char* text;
        const char* lower;
    } cases[] = {
        {"\u03A3", "\u03C3"},                                 // alone: not after a cased letter
        {"\u039F\u03A3", "\u03BF\u03C2"},                     // word end
        {"\u039F\u03A3\u039F", "\u03BF\u03C3\u03BF"},         // inside a word
        {"\u039F\u03A3 \u039F", "\u03BF\u03C2 \u03BF"},       // before a space and a word
        {"\u039F\u03A3.", "\u03BF\u03C2."},                   // before punctuation
        {"\u039F'\u03A3", "\u03BF'\u03C2"},                   // the apostrophe is case-ignorable
        {"\u039F\u03A3'\u039F", "\u03BF\u03C3'\u03BF"},       // ...on the other side too
        {"\u039F\u0301\u03A3", "\u03BF\u0301\u03C2"},         // a combining accent between
        {"1\u03A3", "1\u03C3"},                               // a digit is not cased
        {"\u039F\u03A3\u03A3", "\u03BF\u03C3\u03C2"},         // two sigmas: only the last ends the word
        {"\u039F\u0345\u03A3", nullptr},                      // cased and case-ignorable at once: as ICU
        {"\u03A3\u0345\u039F", nullptr},
        {"A\xFF\u03A3", nullptr},                             // a byte that is not UTF-8 before it
    };
    for (const auto& c : cases) {
        if (c.lower) EXPECT_EQ(dict::lower_case(c.text), c.lower) << c.text;
        if (host::utf8::is_valid(c.text)) EXPECT_EQ(dict::lower_case(c.text), icu_lower(c.text)) << c.text;
    }
}
