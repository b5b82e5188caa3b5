// Path decomposition with the component rules of Rust's std::path, which several outputs (and the
// broker socket name's hash input) depend on. std::filesystem differs on "/", trailing slashes and ".".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// Whose path rules apply: POSIX ("/" only), or Windows ("/" and "\" both separate, drive "C:" and
// share "\\server\share" prefixes, "\" joins).
enum class PathStyle { Posix, Windows };
// This build's own (platform/<system>/base/).
extern const PathStyle kNativePathStyle;

// The path without its last component; none for "", "/" and a path of only a root (or prefix).
std::optional<std::string> parent(std::string_view p, PathStyle style = kNativePathStyle);

// `base` + separator + `comp` (no separator added when `base` is empty or ends with one); an
// absolute `comp` replaces `base` (on Windows, a rooted `comp` without a drive keeps `base`'s drive).
std::string join(std::string_view base, std::string_view comp, PathStyle style = kNativePathStyle);

template <class... Rest>
std::string join(std::string_view base, std::string_view comp, const Rest&... rest) {
    return join(join(base, comp), rest...);
}

// "/", and on Windows "\\" too.
bool is_separator(char c, PathStyle style = kNativePathStyle);

// A Windows path's prefix ("C:", "\\\\server\\share"); none for other paths and on POSIX.
std::optional<std::string> path_prefix(std::string_view p, PathStyle style = kNativePathStyle);

// The last normal component; none when the path ends in "..", is "" or "/".
std::optional<std::string> file_name(std::string_view p);

// Text after the last dot of the file name; none when the only dot is its first character.
std::optional<std::string> extension(std::string_view p);
std::optional<std::string> file_stem(std::string_view p);

// The folder for temporary files (platform/<system>/base/): $TMPDIR when set and non-empty, else /tmp;
// on Windows, as GetTempPathW finds it: TMP, TEMP, USERPROFILE, else the Windows folder.
struct Env;
std::string temp_dir(const Env& env);

}  // namespace quarn
