/*
 * Table-driven checks of the text helpers: line splitting, Unicode whitespace and alphanumeric
 * classes, debug quoting, full lower-casing, lossy and strict UTF-8 handling, padding, fixed-point
 * formatting, unsigned and hex parsing, boundary-safe truncation, ASCII classes, hex encoding and
 * decoding, control escaping and hex-run redaction. Most tests loop over a case array and wrap
 * each check in SCOPED_TRACE, so a failure names its input. The local u8 helper turns a code point
 * into its UTF-8 bytes, and many cases are built from it. Inputs that may hold controls or invalid
 * bytes are traced through debug_quote, after lossy_utf8 where the bytes may not be UTF-8.
 */
#include "base/text.hpp"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Encodes one scalar value through append_utf8, so cases can name characters by code point instead
// of spelling out their bytes.
std::string u8(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

TEST(Lines, FollowsStrLines) {
    // Only a bare LF or a CR LF ends a line. A lone CR stays inside the line, a trailing
    // terminator adds no empty last line, and empty input gives no lines. For example, "a\r\r\nb"
    // splits into "a\r" and "b", because only the second CR is followed by LF.
    struct Case {
        const char* in;
        std::vector<std::string_view> want;
    } cases[] = {
        {"", {}},
        {"a\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\n", {"a", ""}},
        {"b\rc\r", {"b\rc\r"}},
        {"a\r", {"a\r"}},
        {"\n", {""}},
        {"a\r\r\nb", {"a\r", "b"}},
    };
    for (const auto& c : cases) {
        // The input is debug-quoted so that carriage returns and line feeds show as escapes in the
        // failure trace.
        SCOPED_TRACE(debug_quote(c.in));
        Lines ls = lines(c.in);
        // Lines is walked as a range, and its views are copied into a vector so the whole sequence
        // is compared at once.
        EXPECT_EQ(std::vector<std::string_view>(ls.begin(), ls.end()), c.want);
    }
}

TEST(Whitespace, ExactlyTheWhiteSpaceProperty) {
    // Each listed code point must be classified as whitespace and also be stripped from both ends
    // by trim, so the two functions must agree, multi-byte characters included.
    const char32_t ws[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                           0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                           0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : ws) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_TRUE(is_whitespace(c));
        EXPECT_EQ(trim(u8(c) + "x" + u8(c)), "x");
    }
    // Code points outside the whitespace set: each must be reported as not whitespace and must
    // come back from trim unchanged.
    const char32_t not_ws[] = {0x200B, 0xFEFF, 0x180E, 0x1C, 0x1D, 0x1E, 0x1F, 0x08, 'a'};
    for (char32_t c : not_ws) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_FALSE(is_whitespace(c));
        EXPECT_EQ(trim(u8(c)), u8(c));
    }
    // split_whitespace drops empty pieces, so leading, trailing and repeated whitespace of any
    // kind leaves only the words.
    EXPECT_EQ(split_whitespace("  a\u3000b \tc\n"), (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_TRUE(is_blank(" \t\u2028"));
    EXPECT_EQ(trim_start("  a "), "a ");
    // The trailing no-break space is removed along with the ASCII space, so trim_end works by
    // Unicode whitespace rather than ASCII only.
    EXPECT_EQ(trim_end("  a \u00a0"), "  a");
}

TEST(Alphanumeric, UsesUnicodeProperties) {
    // Characters from several letter and number categories beyond ASCII must all count as
    // alphanumeric.
    for (char32_t c : {U'a', U'Z', U'7', U'\u00e9', U'\u0903', U'\u2160', U'\u00b2', U'\u0661'}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_TRUE(is_alphanumeric(c));
    }
    // A combining mark, the underscore, the space and the hyphen are all rejected, so this class
    // is narrower than an identifier-character class.
    for (char32_t c : {U'\u0301', U'_', U' ', U'-'}) {
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_FALSE(is_alphanumeric(c));
    }
}

TEST(DebugQuote, MatchesRustDebugOfStr) {
    std::string in = "q\"b\\s\tt\rr\nn";
    in += '\0';
    in += "z";
    for (char32_t c : {U'\x01', U'\x1b', U'\x7f', U'\'', U'\u00e9', U'\u00a0', U'\u00ad', U'\u200b',
                       U'\u0301', U'x', U'\u2028', U'\ue000', U'\ufffe', U'\U0010ffff', U'\U0001f600',
                       U'\ufeff', U'\u2603', U'\u0085', U'\u0378'})
        in += u8(c);
    EXPECT_EQ(
        debug_quote(in),
        "\"q\\\"b\\\\s\\tt\\rr\\nn\\0z\\u{1}\\u{1b}\\u{7f}'\u00e9\\u{a0}\\u{ad}\\u{200b}\\u{301}x\\u{2028}"
        "\\u{e000}\\u{fffe}\\u{10ffff}\U0001f600\\u{feff}\u2603\\u{85}\\u{378}\"");
    // A combining mark is escaped even after its base letter, so escaping is decided one character
    // at a time, not one grapheme at a time.
    EXPECT_EQ(debug_quote("e\u0301"), "\"e\\u{301}\"");
    EXPECT_EQ(debug_quote("\u200c\u09be\uff9e"), "\"\\u{200c}\\u{9be}\\u{ff9e}\"");
    EXPECT_EQ(debug_quote(""), "\"\"");
    EXPECT_EQ(debug_quote("\u2014\u2026"), "\"\u2014\u2026\"");
    // debug_list quotes each element with debug_quote, joins them with ", " and wraps the result
    // in brackets. An empty list gives just the brackets.
    EXPECT_EQ(debug_list(std::vector<std::string>{"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
    EXPECT_EQ(debug_list(std::vector<std::string>{}), "[]");
}

TEST(ToLowercase, FullCaseMappingAsRust) {
    // Oracle: Rust's str::to_lowercase.
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"ABC/\u00c4\u00d6", "abc/\u00e4\u00f6"},
        {"\u0130", "i\u0307"},
        {"\u03a3\u03a3 \u03a3", "\u03c3\u03c2 \u03c3"},
        {"", ""},
        // Case-ignorable characters are looked through on both sides of a capital sigma.
        {"A'\u03a3'", "a'\u03c2'"},
        {"A\u03a3'b", "a\u03c3'b"},
        {"'\u03a3", "'\u03c3"},
        // Text that is not UTF-8 comes back whole.
        {"ABC\xff", "ABC\xff"},
    };
    for (const auto& c : cases) {
        // The input goes through lossy_utf8 before quoting, so the case with an invalid byte still
        // prints as a readable string in the trace.
        SCOPED_TRACE(debug_quote(lossy_utf8(c.in)));
        EXPECT_EQ(to_lowercase(c.in), c.want);
    }
}

// Each property on a few characters at once: the debug quote, the trimmed text and the lower-case
// text (both debug-quoted), and whether each character is alphanumeric.
TEST(CharacterProperties, TogetherOnMixedText) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        // Printable non-ASCII stays as it is.
        {"\u00e9\u65e5\u2014", R"("é日—" "é日—" "é日—" 110)"},
        // Grapheme_Extend, format, private-use and unassigned characters are escaped.
        {"e\u0301", R"("e\u{301}" "e\u{301}" "e\u{301}" 10)"},
        {"\u200b\ue000\u0378",
         R"("\u{200b}\u{e000}\u{378}" "\u{200b}\u{e000}\u{378}" "\u{200b}\u{e000}\u{378}" 000)"},
        // Numbers of every kind count as alphanumeric.
        {"\u0663\u216b\u00b2", R"("٣Ⅻ²" "٣Ⅻ²" "٣ⅻ²" 111)"},
        // White_Space is trimmed; a space other than U+0020 is escaped.
        {"\u3000\u2003x\u0085\u00a0",
         R"("\u{3000}\u{2003}x\u{85}\u{a0}" "x" "\u{3000}\u{2003}x\u{85}\u{a0}" 00100)"},
        {"\u200bx\u180e", R"("\u{200b}x\u{180e}" "\u{200b}x\u{180e}" "\u{200b}x\u{180e}" 010)"},
        // Full case mapping: a dotted capital I becomes two characters, a final sigma its own form.
        {"\u0130\u03a3\u03a3 \u03a3A", R"("İΣΣ ΣA" "İΣΣ ΣA" "i\u{307}σς σa" 111011)"},
    };
    // In the whitespace case, trim removes all four spaces around x while debug_quote still
    // escapes them, so trimming and escaping use different sets. U+180E is neither trimmed nor
    // printed as itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string_view in(c.in);
        std::string alnum;
        // next_char decodes the scalar value at offset at and moves at past its bytes, so alnum
        // gets one digit per character, not per byte.
        for (size_t at = 0; at < in.size();) alnum += is_alphanumeric(next_char(in, at)) ? '1' : '0';
        EXPECT_EQ(
            debug_quote(in) + ' ' + debug_quote(trim(in)) + ' ' + debug_quote(to_lowercase(in)) + ' ' + alnum,
            c.want);
    }
}

TEST(LossyUtf8, OneReplacementPerMaximalSubpart) {
    // Expected values from Python's bytes.decode('utf-8', 'replace').
    const std::string R = "\xEF\xBF\xBD";
    // A truncated but otherwise valid prefix becomes a single replacement character. Each byte
    // that can never start or continue a valid sequence becomes one of its own. For example,
    // "\xE0\x80\xAF" gives three, because \x80 may not follow \xE0.
    struct Case {
        std::string in, want;
    } cases[] = {
        {"abc", "abc"},
        {"\xC3", R},
        {"\xE2\x82", R},
        {"\xF0\x9F\x98", R},
        {"\xC0\xAF", R + R},
        {"\xE0\x80\xAF", R + R + R},
        {"\xED\xA0\x80", R + R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},
        {"\x80\xBF", R + R},
        {"a\xE2\x82"
         "b",
         "a" + R + "b"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xFF\xFE", R + R},
    };
    for (const auto& c : cases) {
        // The trace shows hex because most of these inputs are not valid UTF-8.
        SCOPED_TRACE(hex_lower(c.in));
        EXPECT_EQ(lossy_utf8(c.in), c.want);
        // is_utf8 must agree with lossy_utf8: the input is valid exactly when decoding left it
        // unchanged.
        EXPECT_EQ(is_utf8(c.in), c.in == c.want);
        // The check steps over blocks of ASCII: the sequence at every place before, across and after
        // a block's edge.
        for (size_t pad = 0; pad <= 40; ++pad)
            EXPECT_EQ(is_utf8(std::string(pad, 'x') + c.in + std::string(40, 'y')), c.in == c.want) << pad;
    }
}

TEST(Padding, CountsScalarValuesNotBytes) {
    EXPECT_EQ(pad_left("ab", 4), "  ab");
    // Widths count scalar values: a two-byte and a three-byte character make two, so two spaces
    // bring the result to 4.
    EXPECT_EQ(pad_right("\u00e9\u4e2d", 4), "\u00e9\u4e2d  ");
    // Text already wider than the requested width comes back whole, not cut.
    EXPECT_EQ(pad_left("abcdef", 3), "abcdef");
}

TEST(FixedFormat, TiesToEvenOnTheExactValue) {
    // 0.125 is exact in binary and lies exactly halfway, so it rounds to the even digit, giving
    // 0.12. 0.375 rounds up to 0.38 for the same reason.
    EXPECT_EQ(fmt_fixed(0.125, 2), "0.12");
    EXPECT_EQ(fmt_fixed(0.375, 2), "0.38");
    // With zero decimals, 2.5 also ties to even and prints as 2, with no decimal point.
    EXPECT_EQ(fmt_fixed(2.5, 0), "2");
    EXPECT_EQ(fmt_fixed(1.005, 2), "1.00");  // 1.005 is just below in binary
    // Sign::Always puts a plus sign before a positive value.
    EXPECT_EQ(fmt_fixed(1.5, 1, Sign::Always), "+1.5");
    // A negative value keeps its minus sign, and -0.25 ties to the even -0.2.
    EXPECT_EQ(fmt_fixed(-0.25, 1, Sign::Always), "-0.2");
}

TEST(NumberParsing, FollowsFromStr) {
    struct Case {
        const char* in;
        std::optional<uint64_t> want;
    } cases[] = {
        {"+41", 41},
        {"0041", 41},
        {"+", std::nullopt},
        {"-0", std::nullopt},
        {" 1", std::nullopt},
        {"1_0", std::nullopt},
        {"", std::nullopt},
        {"++1", std::nullopt},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
    };
    // One leading plus is accepted and leading zeros are ignored. Rejected inputs are a minus sign
    // (even on zero), spaces, underscores, a lone or doubled sign, empty input and any value above
    // UINT64_MAX.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(parse_u64(c.in), c.want);
    }
    // parse_uint checks for overflow against the target type's width, so 4294967296 fails for
    // uint32_t, just as 256 fails for uint8_t.
    EXPECT_EQ(parse_uint<uint32_t>("4294967295"), 4294967295u);
    EXPECT_EQ(parse_uint<uint32_t>("4294967296"), std::nullopt);
    // The optional second argument is the radix, so "+41" in base 16 reads as 0x41.
    EXPECT_EQ(parse_uint<uint64_t>("+41", 16), 0x41u);
    // hex_pair_u8 accepts the same single plus sign, so "+f" reads as 15, while a minus sign or
    // two signs fail.
    EXPECT_EQ(hex_pair_u8("+f"), 15);
    EXPECT_EQ(hex_pair_u8("Ab"), 0xAB);
    EXPECT_EQ(hex_pair_u8("-f"), std::nullopt);
    EXPECT_EQ(hex_pair_u8("++"), std::nullopt);
    EXPECT_EQ(parse_uint<uint8_t>("256"), std::nullopt);
}

// Only A-Z change case; bytes of longer UTF-8 sequences and the Latin-1 letters stay as they are.
TEST(TakeBytes, NeverSplitsACharacter) {
    // UTF-8 characters of 2, 3 and 4 bytes, so that each cut can be placed inside a character of
    // known width.
    const std::string e_acute = u8(0xE9), euro = u8(0x20AC), face = u8(0x1F600);
    struct Case {
        const char* name;
        std::string in;
        size_t max;
        std::string want;
    };
    // take_bytes keeps the longest prefix of at most max bytes that ends on a character boundary.
    // For example, two 4-byte faces with max 7 keep only the first face, 4 bytes.
    const std::vector<Case> cases = {
        {"fits", "abc", 3, "abc"},
        {"empty", "", 0, ""},
        {"ASCII cut", "abcdef", 4, "abcd"},
        {"nothing kept", "abc", 0, ""},
        {"cut at a boundary", "a" + e_acute + "b", 3, "a" + e_acute},
        {"inside a two-byte character", "a" + e_acute, 2, "a"},
        {"inside a three-byte character", "ab" + euro, 4, "ab"},
        {"inside a four-byte character", face + face, 7, face},
        {"only a character that does not fit", face, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(take_bytes(c.in, c.max), c.want);
    }
}

TEST(Ascii, CaseAndClassesStopAtU007F) {
    // The punctuation just outside the letter ranges ('@', '[', '`' and '{') tests both edges of
    // A-Z.
    EXPECT_EQ(ascii_lowercase("AZaz09@[`{\xC3\x80\xFF"), "azaz09@[`{\xC3\x80\xFF");
    EXPECT_EQ(ascii_upper('q'), 'Q');
    EXPECT_EQ(ascii_upper('\xE0'), '\xE0');
    // Non-ASCII letters and digits fail both ASCII classes.
    for (char32_t c : {U'\u00C0', U'\u0660', U'\uFF10', U'\uFF21'}) {
        EXPECT_FALSE(is_ascii_alnum(c));
        EXPECT_FALSE(is_ascii_hexdigit(c));
    }
    // 0xB1 differs from '1' (0x31) only in the top bit, and it must still not count as a digit.
    EXPECT_FALSE(is_ascii_digit(static_cast<char>(0xB0 | 1)));
    EXPECT_TRUE(is_ascii_hexdigit('F'));
    EXPECT_FALSE(is_ascii_hexdigit('g'));
}

TEST(Hex, LowercaseHighNibbleFirst) {
    // The length is passed explicitly, so the leading NUL byte is encoded rather than ending the
    // input.
    EXPECT_EQ(hex_lower(std::string_view("\x00\xAB\x0f", 3)), "00ab0f");
}

TEST(Hex, EncodesLowercase) {
    const uint8_t b[] = {0, 171, 255};
    // The same function takes a byte array, and an empty span gives an empty string.
    EXPECT_EQ(hex_lower(b), "00abff");
    EXPECT_EQ(hex_lower(std::string_view("\x01\xfe", 2)), "01fe");
    EXPECT_EQ(hex_lower(std::span<const uint8_t>()), "");
}

// Every hex reader stands on this one table.
TEST(Hex, NibbleTable) {
    // All 256 byte values are checked. Any byte outside 0-9, a-f and A-F must give nullopt,
    // including high bytes that are negative where char is signed.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        std::optional<uint8_t> want;
        if (b >= '0' && b <= '9') want = static_cast<uint8_t>(b - '0');
        if (b >= 'a' && b <= 'f') want = static_cast<uint8_t>(b - 'a' + 10);
        if (b >= 'A' && b <= 'F') want = static_cast<uint8_t>(b - 'A' + 10);
        EXPECT_EQ(hex_digit(static_cast<char>(b)), want);
    }
}

// The pair reader reads as from_str_radix(piece, 16) into a u8: one "+", then digits that fit.
TEST(Hex, PairReadsAsRadix16U8) {
    struct Case {
        const char* in;
        std::optional<uint8_t> want;
    };
    // A leading zero may make a piece three digits long as long as the value fits, so "0ff" is 255
    // but "100" overflows. An embedded space or a non-hex digit fails.
    const Case cases[] = {
        {"00", 0},          {"ff", 0xFF},          {"0ff", 0xFF},         {"+", std::nullopt},
        {"", std::nullopt}, {"100", std::nullopt}, {"f g", std::nullopt}, {"g0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(hex_pair_u8(c.in), c.want);
    }
}

// Bytes come out in order up to the first fault, which names the offending character (digits) or
// pair (radix); a lone last character is a fault only once every pair before it decoded.
TEST(Hex, DecodeStopsAtFirstFault) {
    using K = HexFault::Kind;
    struct Case {
        const char* in;
        HexPair mode;
        std::string want_bytes;
        std::optional<std::pair<K, size_t>> want_fault;
    };
    // In Digits mode, a bad character inside a full pair is reported at its own offset ("0ag12" at
    // 2), and a lone last character gives OddLength even if it is not hex ("0ag"). Radix mode
    // reports the start of the whole pair ("0a1g2" at 2) and lets a pair begin with "+".
    const Case cases[] = {
        {"00aBff", HexPair::Digits, "00abff", std::nullopt},
        {"", HexPair::Digits, "", std::nullopt},
        {"0a1", HexPair::Digits, "0a", std::pair{K::OddLength, 2}},
        {"0ag", HexPair::Digits, "0a", std::pair{K::OddLength, 2}},
        {"0a1g2", HexPair::Digits, "0a", std::pair{K::BadDigit, 3}},
        {"0ag12", HexPair::Digits, "0a", std::pair{K::BadDigit, 2}},
        {"+f", HexPair::Digits, "", std::pair{K::BadDigit, 0}},
        {"+f0a", HexPair::Radix, "0f0a", std::nullopt},
        {"0a1g2", HexPair::Radix, "0a", std::pair{K::BadDigit, 2}},
        {"0a-", HexPair::Radix, "0a", std::pair{K::OddLength, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<uint8_t> got;
        // decode_hex passes each byte to the callback as soon as it is decoded, so got holds
        // exactly the bytes before the fault.
        auto fault = decode_hex(c.in, c.mode, [&](uint8_t b) { got.push_back(b); });
        EXPECT_EQ(hex_lower(got), c.want_bytes);
        ASSERT_EQ(fault.has_value(), c.want_fault.has_value());
        if (fault) {
            EXPECT_EQ(std::pair(fault->kind, fault->at), *c.want_fault);
        }
    }
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

TEST(EscapeControls, OnlyControlCharactersChange) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"plain \"quoted\" \\ text", "plain \"quoted\" \\ text"},
        {"a\nb\rc\td\0e", "a\\nb\\rc\\td"},
        {"esc\x1b[2K del\x7f", "esc\\u{1b}[2K del\\u{7f}"},
        {"c1 \xC2\x85 \xC2\x9F kept \xC3\xA9", "c1 \\u{85} \\u{9f} kept \xC3\xA9"},
        {"bad \xFF byte", "bad \xFF byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(escape_controls(c.in), c.want);
    }
    // The NUL is passed inside a view of explicit length, since a C string literal would end at
    // it, and it comes out as \0.
    EXPECT_EQ(escape_controls(std::string_view("a\0b", 3)), "a\\0b");
}

TEST(RedactHexRuns, SixtyFourOrMoreDigits) {
    std::string run64(64, 'f'), run63(63, 'A');
    // A run of 64 or more hex digits becomes <redacted>, while two 63-digit runs separated by a
    // space are kept as they are.
    EXPECT_EQ(redact_hex_runs("x " + run64 + " y"), "x <redacted> y");
    // The run is measured to its end, so 64 f's followed by "0" form one 65-digit run, and only
    // the g after it remains.
    EXPECT_EQ(redact_hex_runs(run64 + "0g"), "<redacted>g");
    EXPECT_EQ(redact_hex_runs(run63 + " " + run63), run63 + " " + run63);
    EXPECT_EQ(redact_hex_runs(""), "");
}

// Characters that break a line or turn the rest of it around on a terminal are escaped with the
// controls; their neighbours in the same blocks stay as they are.
TEST(EscapeControls, LineAndDirectionCharactersChange) {
    struct Case {
        const char* name;
        const char* in;
        const char* want;
    } cases[] = {
        {"right-to-left override", "a\u202Eb", "a\\u{202e}b"},
        {"line and paragraph separators", "x\u2028y\u2029z", "x\\u{2028}y\\u{2029}z"},
        {"marks", "\u200E\u200F", "\\u{200e}\\u{200f}"},
        {"embeddings and overrides", "\u202A\u202B\u202C\u202D", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
        {"isolates", "\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
        {"neighbours kept", "\u200D\u2010\u2027\u202F\u2065\u206A", "\u200D\u2010\u2027\u202F\u2065\u206A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_controls(c.in), c.want);
    }
}

}  // namespace
}  // namespace quarn
