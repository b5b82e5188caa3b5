// Check steps 5 to 7: the test configuration agrees with itself and with CI. The workspace runs its
// tests in a full-parallel pool and a serialized heavy group; the heavy set is written twice (the
// test-group filter of .config/nextest.toml and the HEAVY env of .github/workflows/golden.yml), and
// nextest does not inherit overrides between profiles. Line scanners, no TOML or YAML reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// The `filter = ` values under every section whose trimmed header line equals `header`, in file
// order, with surrounding single and then double quotes removed.
std::vector<std::string> override_filters(std::string_view config, std::string_view header);

// The [[profile.default.overrides]] filters without "kind(test)" that no
// [[profile.ci-windows.overrides]] filter equals, in file order, repeats kept.
std::vector<std::string> unmirrored_overrides(std::string_view config);

// The rest of the first line that, after leading white space, begins with `prefix` followed by
// "(package(vek-daemon)"; one trailing `'` removed.
std::optional<std::string> heavy_line_value(std::string_view text, std::string_view prefix);

// Maximal runs of alphanumeric characters and `_`, in order, repeats kept.
std::vector<std::string_view> filter_tokens(std::string_view filter);

// The tokens of `a` that are not tokens of `b`, sorted by bytes, without repeats.
std::vector<std::string> tokens_only_in(std::string_view a, std::string_view b);

// Whether a test source starts a real daemon or brain tree (argument lists may span lines).
bool spawns_real_daemon(std::string_view source);

// Whether the text from the unit-test module header ("\nmod tests {", else "\nmod tests{") to the
// end binds a real broker.
bool binds_real_broker(std::string_view source);

// The tokens of the `filter =` lines of the configuration that mention "::tests", sorted by bytes,
// without repeats: the module names a heavy filter names.
std::vector<std::string_view> heavy_filter_tokens(std::string_view config);

// Whether a `filter =` line of the configuration that mentions "::tests" names `module` as a token.
bool in_heavy_filter(std::string_view config, std::string_view module);

}  // namespace quarn
