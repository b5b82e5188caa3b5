// The generated character tables against ICU, on every code point from U+0000 to U+10FFFF: each
// property the text functions ask about, and the lower-casing of to_lowercase with its final sigma
// compared with ICU's own lower-casing of the same text.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace quarn {
namespace {

constexpr char32_t last_code_point = 0x10FFFF;

std::string hex(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    return buf;
}

std::string u8(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Fails with the code points (the first few shown) where `agrees` does not hold.
void expect_agreement_on_every_code_point(const std::function<bool(char32_t)>& agrees) {
    size_t differ = 0;
    std::string shown;
    for (char32_t c = 0; c <= last_code_point; ++c) {
        if (agrees(c)) continue;
        if (++differ <= 10) shown += ' ' + hex(c);
    }
    EXPECT_EQ(differ, 0U) << "differ at" << shown;
}

bool icu_alphanumeric(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    auto t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool icu_prints_as_itself(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return false;
        case U_SPACE_SEPARATOR:
            return c == U' ';
        default:
            return true;
    }
}

std::function<bool(char32_t)> icu_has(UProperty p) {
    return [p](char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), p) != 0; };
}

TEST(UnicodeTablesAgainstIcu, BinaryProperties) {
    struct Case {
        const char* name;
        std::function<bool(char32_t)> ours;
        std::function<bool(char32_t)> icu;
    } cases[] = {
        {"White_Space", unicode::is_white_space, icu_has(UCHAR_WHITE_SPACE)},
        {"is_whitespace", is_whitespace, icu_has(UCHAR_WHITE_SPACE)},
        {"alphanumeric", unicode::is_alphanumeric, icu_alphanumeric},
        {"is_alphanumeric", is_alphanumeric, icu_alphanumeric},
        {"prints as itself", unicode::prints_as_itself, icu_prints_as_itself},
        {"Cased", unicode::is_cased, icu_has(UCHAR_CASED)},
        {"Case_Ignorable", unicode::is_case_ignorable, icu_has(UCHAR_CASE_IGNORABLE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_agreement_on_every_code_point([&](char32_t ch) { return c.ours(ch) == c.icu(ch); });
    }
}

// ICU's lower case of a UTF-16 text in no language, as code points.
std::u32string icu_lower(const std::u16string& text) {
    UErrorCode st = U_ZERO_ERROR;
    auto n = static_cast<int32_t>(text.size());
    int32_t size = u_strToLower(nullptr, 0, text.data(), n, "", &st);
    std::u16string lower(static_cast<size_t>(size), u'\0');
    st = U_ZERO_ERROR;
    u_strToLower(lower.data(), size, text.data(), n, "", &st);
    EXPECT_TRUE(U_SUCCESS(st)) << u_errorName(st);
    std::u32string out;
    for (int32_t i = 0; i < size;) {
        UChar32 c;
        U16_NEXT(lower.data(), i, size, c);
        out += static_cast<char32_t>(c);
    }
    return out;
}

TEST(UnicodeTablesAgainstIcu, LowerCaseOfEachCodePoint) {
    expect_agreement_on_every_code_point([](char32_t c) {
        std::u16string one;
        if (c > 0xFFFF) {
            one = {static_cast<char16_t>(U16_LEAD(c)), static_cast<char16_t>(U16_TRAIL(c))};
        } else {
            one = {static_cast<char16_t>(c)};
        }
        auto l = unicode::lowercase(c);
        return std::u32string(l.chars.data(), l.size) == icu_lower(one);
    });
}

// ICU's lower-casing of UTF-8 text; text it cannot convert is returned as it is.
std::string icu_to_lowercase(std::string_view s) {
    UErrorCode st = U_ZERO_ERROR;
    int32_t n16 = 0;
    u_strFromUTF8(nullptr, 0, &n16, s.data(), static_cast<int32_t>(s.size()), &st);
    if (st != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(st)) return std::string(s);
    std::u16string wide(static_cast<size_t>(n16), u'\0');
    st = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), n16, nullptr, s.data(), static_cast<int32_t>(s.size()), &st);
    if (U_FAILURE(st)) return std::string(s);
    std::string out;
    for (char32_t c : icu_lower(wide)) append_utf8(out, c);
    return out;
}

// Every scalar value X in each place a capital sigma's context can hold it: X decides by being
// Cased, Case_Ignorable (looked through), both, or neither.
TEST(UnicodeTablesAgainstIcu, ToLowercaseWithFinalSigma) {
    const std::string sigma = "\u03a3";
    size_t differ = 0;
    std::string shown;
    for (char32_t c = 0; c <= last_code_point; ++c) {
        if (is_surrogate(c)) continue;
        std::string x = u8(c);
        for (const std::string& text :
             {x, x + sigma, "A" + x + sigma, sigma + x, "A" + sigma + x, "A" + sigma + x + "a"}) {
            if (to_lowercase(text) == icu_to_lowercase(text)) continue;
            if (++differ <= 10) shown += ' ' + debug_quote(text);
        }
    }
    EXPECT_EQ(differ, 0U) << "differ on" << shown;
}

// Longer contexts: texts of up to eight characters drawn from capital sigmas and characters that
// are cased, case-ignorable, both or neither (a fixed seed, so a failure repeats).
TEST(UnicodeTablesAgainstIcu, ToLowercaseOfMixedTexts) {
    const char32_t alphabet[] = {0x03A3, 0x03A3, U'A',   U'a',   U'\'',   U'.',   U' ',   U'1',   0x0130,
                                 0x0345, 0x02B0, 0x00AD, 0x0301, 0x10400, 0x1F88, 0xFB00, 0x200D, 0x3000};
    std::mt19937 random(24);
    std::uniform_int_distribution<size_t> pick(0, std::size(alphabet) - 1), length(1, 8);
    size_t differ = 0;
    std::string shown;
    for (int round = 0; round < 200000; ++round) {
        std::string text;
        for (size_t n = length(random); n > 0; --n) append_utf8(text, alphabet[pick(random)]);
        if (to_lowercase(text) == icu_to_lowercase(text)) continue;
        if (++differ <= 10) shown += ' ' + debug_quote(text);
    }
    EXPECT_EQ(differ, 0U) << "differ on" << shown;
}

TEST(UnicodeTablesAgainstIcu, ToLowercaseOfTextThatIsNotUtf8) {
    for (const char* text :
         {"A\xff", "AB\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\xe2\x82", "\xce\xa3\x80"}) {
        SCOPED_TRACE(debug_quote(lossy_utf8(text)));
        EXPECT_EQ(to_lowercase(text), icu_to_lowercase(text));
        EXPECT_EQ(to_lowercase(text), text);
    }
}

TEST(UnicodeTablesAgainstIcu, DebugQuoteOfEachCharacter) {
    expect_agreement_on_every_code_point([](char32_t c) {
        if (c < 0x80 || is_surrogate(c)) return true;
        bool as_is = icu_prints_as_itself(c);
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
        return debug_quote(u8(c)) == '"' + (as_is ? u8(c) : std::string(escaped)) + '"';
    });
}

}  // namespace
}  // namespace quarn
