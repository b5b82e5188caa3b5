#include "quarn/src/signing.hpp"

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "crypto/src/wipe.hpp"
#include "platform/shell.hpp"
#include "vek-daemon/src/trust.hpp"

namespace quarn {

namespace {

// The descriptions after ": " name the kind of problem only; a seed's text or bytes must never
// reach a terminal or a CI log.
std::string lookup_description(const EnvLookup& l) {
    return l.state == EnvLookup::State::NotUnicode ? "not valid UTF-8" : "not set";
}

// Wipes a text that may hold the seed when it goes out of scope, on a stop as on a return.
struct WipedOnExit {
    std::string& text;
    ~WipedOnExit() { crypto::secure_wipe(text); }
};

// Wipes the decoded seed bytes once the key has been made from them.
struct SeedBuffer {
    std::array<uint8_t, 32> bytes{};
    ~SeedBuffer() { crypto::secure_wipe(bytes); }
};

const std::string_view kReleaseSeedHelp =
    "set VEK_RELEASE_SEED_CMD (a command printing the seed, e.g. your password manager's CLI) or VEK_RELEASE_SEED (the seed hex itself)";

const std::string_view kDebugSeedHelp =
    "set VEK_DEBUG_RELEASE_SEED (debug key seed hex). Generate one with `cargo run -p quarn -- debug-keygen dev-debug-2026`.";

}  // namespace

IdentityKey signing_key_from_seed_hex(std::string_view text) {
    SeedBuffer seed;
    size_t count = 0;
    auto fault = decode_hex(text, HexPair::Radix, [&](uint8_t b) {
        if (count < seed.bytes.size()) seed.bytes[count] = b;
        ++count;
    });
    // The texts name what is wrong, never where: the seed's characters stay out of them.
    if (fault && fault->kind == HexFault::Kind::OddLength)
        stop_with("seed is hex", "odd number of hex digits");
    if (fault) stop_with("seed is hex", "invalid hex digit");
    if (count != seed.bytes.size()) stop_with("seed is 32 bytes", "got " + std::to_string(count) + " bytes");
    return IdentityKey::from_seed(seed.bytes);
}

IdentityKey release_signing_key(const Ctx& ctx) {
    EnvLookup cmd = ctx.env.lookup("VEK_RELEASE_SEED_CMD");
    if (cmd.ok()) {
        std::vector<std::string> runner = platform::command_line_runner(cmd.value);
        Command seed_cmd(runner.front(), std::vector<std::string>(runner.begin() + 1, runner.end()));
        // Bounded as every captured child: a command that prints without end is killed at the limit,
        // and one that leaves a background process holding its pipes (`sleep 30 & echo $SEED`) is
        // read for a short while after it exits.
        Outcome o = output(std::move(seed_cmd), ctx.env);
        WipedOnExit wipe_out{o.out};
        stop_on_capture_overflow(o, "seed command");
        if (!o.started()) stop_with("run VEK_RELEASE_SEED_CMD", o.start_error().display());
        if (!o.waited()) stop_with("wait for VEK_RELEASE_SEED_CMD", os_error_text(o.wait_errno));
        // Its error output is shown, but a seed it echoed there must not be, nor anything that would
        // move the terminal's cursor.
        if (!o.success())
            stop_with("VEK_RELEASE_SEED_CMD failed", escape_controls(redact_hex_runs(lossy_utf8(o.err))));
        std::string text = lossy_utf8(o.out);
        WipedOnExit wipe_text{text};
        return signing_key_from_seed_hex(trim(text));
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

}  // namespace quarn
