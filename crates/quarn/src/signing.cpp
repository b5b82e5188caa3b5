#include "quarn/src/signing.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <string>

#include "base/io.hpp"
#include "base/process.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "crypto/src/wipe.hpp"
#include "quarn/src/handlers.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {

namespace {

// The descriptions after ": " name the kind of problem only; a seed's text or bytes must never
// reach a terminal or a CI log.
std::string lookup_description(const EnvLookup& l) {
    return l.state == EnvLookup::State::NotUnicode ? "not valid UTF-8" : "not set";
}

// Wipes the decoded seed bytes once the key has been made from them.
struct SeedBuffer {
    std::array<uint8_t, 32> bytes{};
    ~SeedBuffer() { crypto::secure_wipe(bytes); }
};

const std::string_view kReleaseSeedHelp =
    "set VEK_RELEASE_SEED_CMD (a command printing the seed, e.g. your password manager's CLI) or VEK_RELEASE_SEED (the seed hex itself)";

const std::string_view kDebugSeedHelp =
    "set VEK_DEBUG_RELEASE_SEED (debug key seed hex). Generate one with `cargo run -p quarn -- debug-keygen dev-debug-2026`.";

// The new key's three lines and the empty line that both generators print first. The key id is the
// operator's text: escaped, it cannot print a line of its own (a forged seed_hex, say).
IdentityKey print_new_key(Ctx& ctx, const std::string& key_id) {
    IdentityKey key = IdentityKey::generate();
    write_line(ctx.out, "key_id:     " + escape_controls(key_id));
    write_line(ctx.out, "public_hex: " + key.public_key().to_hex());
    write_line(ctx.out, "seed_hex:   " + hex_lower(key.seed()));
    write_line(ctx.out, "");
    return key;
}

bool is_plain_shell_char(char c) {
    return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string shell_word(std::string_view text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), is_plain_shell_char)) return std::string(text);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

IdentityKey signing_key_from_seed_hex(std::string_view text) {
    SeedBuffer seed;
    size_t count = 0;
    auto fault = decode_hex(text, HexPair::radix, [&](uint8_t b) {
        if (count < seed.bytes.size()) seed.bytes[count] = b;
        ++count;
    });
    // The texts name what is wrong, never where: the seed's characters stay out of them.
    if (fault && fault->kind == HexFault::Kind::odd_length)
        stop_with("seed is hex", "odd number of hex digits");
    if (fault) stop_with("seed is hex", "invalid hex digit");
    if (count != seed.bytes.size()) stop_with("seed is 32 bytes", "got " + std::to_string(count) + " bytes");
    return IdentityKey::from_seed(seed.bytes);
}

IdentityKey release_signing_key(const Ctx& ctx) {
    EnvLookup cmd = ctx.env.lookup("VEK_RELEASE_SEED_CMD");
    if (cmd.ok()) {
        Command seed_cmd("sh", {"-c", cmd.value});
        // A background process the command started (`sleep 30 & echo $SEED`) keeps its pipes open
        // after it has exited; what it printed by then is all there is.
        seed_cmd.drain_after_exit = kDrainAfterExit;
        Outcome o = output(std::move(seed_cmd), ctx.env);
        if (!o.started()) stop_with("run VEK_RELEASE_SEED_CMD", os_error_text(o.start_errno));
        if (!o.waited()) stop_with("wait for VEK_RELEASE_SEED_CMD", os_error_text(o.wait_errno));
        // Its error output is shown, but a seed it echoed there must not be.
        if (!o.success()) stop_with("VEK_RELEASE_SEED_CMD failed", redact_hex_runs(lossy_utf8(o.err)));
        std::string text = lossy_utf8(o.out);
        crypto::secure_wipe(o.out);
        IdentityKey key = signing_key_from_seed_hex(trim(text));
        crypto::secure_wipe(text);
        return key;
    }
    EnvLookup seed = ctx.env.lookup("VEK_RELEASE_SEED");
    if (!seed.ok()) stop_with(kReleaseSeedHelp, lookup_description(seed));
    return signing_key_from_seed_hex(seed.value);
}

IdentityKey debug_signing_key(const Ctx& ctx) {
    EnvLookup seed = ctx.env.lookup("VEK_DEBUG_RELEASE_SEED");
    if (!seed.ok()) stop_with(kDebugSeedHelp, lookup_description(seed));
    return signing_key_from_seed_hex(seed.value);
}

void release_keygen(Ctx& ctx, const Words& words) {
    if (words.empty()) stop("usage: quarn release-keygen <key-id>");
    print_new_key(ctx, words[0]);
    ctx.out << "1. Store seed_hex in your password manager (and a paper/QR backup,\n"
            << "   physically separate). The seed never touches a repo or CI.\n";
    write_line(ctx.out,
               "2. Add (\"" + escape_controls(words[0]) + "\", \"<public_hex>\") to BUILTIN_RELEASE_KEYS in");
    ctx.out << "   " << kBuiltinReleaseKeysSource << " and rebuild.\n"
            << "3. Clear this terminal's scrollback.\n";
}

void debug_keygen(Ctx& ctx, const Words& words) {
    if (words.empty()) stop("usage: quarn debug-keygen <key-id>");
    IdentityKey key = print_new_key(ctx, words[0]);
    ctx.out << "1. Set VEK_DEBUG_RELEASE_SEED to seed_hex on the fast coordinator.\n"
            << "2. Pin lab nodes with:\n";
    write_line(ctx.out, "   cargo run -p quarn -- debug-pin --key-id " +
                            shell_word(escape_controls(words[0])) + " --public-key " +
                            key.public_key().to_hex());
}

}  // namespace quarn
