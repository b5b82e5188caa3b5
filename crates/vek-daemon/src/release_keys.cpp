// The compiled-in release keys: the public halves of the release signing keys of whoever deploys
// the system. To trust a new key, add one line {"<key id>", "<public_hex>"} to the table below
// (64 lowercase hex digits, as `quarn release-keygen` prints them) and rebuild; the table takes any
// number of lines.
//
// The two keys shipped here belong to seeds that were generated once and thrown away: nobody can
// sign with them, so a build that adds no keys of its own trusts no real release.
#include "vek-daemon/src/trust.hpp"

namespace quarn {

constexpr ReleaseKeyEntry kBuiltinReleaseKeyTable[] = {
    {"rel-primary-2026", "2a93f9816466aba1c97dd1198bda156f0e70a2ee029605796c88caa90110c80b"},
    {"rel-recovery-2026", "30638b8f437173af42236042500c35c85fae2cdbcdba3e8d3bfd14a39e81bece"},
};

constinit const std::span<const ReleaseKeyEntry> BUILTIN_RELEASE_KEYS = kBuiltinReleaseKeyTable;

}  // namespace quarn
