// release-keygen and debug-keygen: a new signing key printed with the steps that put it to use.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// `text` as one shell word that a pasted line passes on unchanged: as it is when it is made only of
// ASCII letters, digits, ".", "_" and "-", else in single quotes with each ' written as '\''
// (an empty text is '' so that it still counts as a word).
std::string shell_word(std::string_view text);

}  // namespace quarn
