// Character properties of the Unicode Character Database, looked up in tables that
// base/unicode/gen_tables.py writes at build time. Any value up to U+10FFFF may be asked about,
// surrogates included.
#pragma once

#include <array>
#include <cstddef>

namespace quarn::unicode {

bool is_white_space(char32_t c);
// Alphabetic, or of the general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);
// Shown as itself in a debug form: not Grapheme_Extend, not of the general categories Cc, Cf, Cs,
// Co, Cn, Zl or Zp, and of Zs only U+0020.
bool prints_as_itself(char32_t c);
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// The full lower case of one character in no language and out of context: the character itself
// when it has none, one character for nearly all others, two for U+0130. The rule that depends on
// the text around (a final capital sigma) is to_lowercase's.
struct Lower {
    std::array<char32_t, 3> chars;
    size_t size;
};
Lower lowercase(char32_t c);

}  // namespace quarn::unicode
