#include "quarn/src/debug_cmds.hpp"

#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "json/src/json.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"
#include "vek-daemon/src/relcache.hpp"
#include "vek-daemon/src/trust.hpp"
#include "vek-store/src/atomic.hpp"
#include "vek-store/src/perch.hpp"

namespace quarn {

std::string pin_debug_key(const std::optional<std::string>& existing, std::string_view key_id,
                          std::string_view key_text) {
    json::Value doc = json::Object{};
    if (existing) {
        // A file that is no object is replaced as a whole: the pin must leave a file the node reads.
        auto parsed = json::parse(*existing);
        if (parsed && parsed->is_object()) doc = std::move(parsed).value();
    }
    json::Value* keys = doc.find("keys");
    if (!keys) {
        doc.set("keys", json::Object{});
        keys = doc.find("keys");
    } else if (!keys->is_object()) {
        *keys = json::Object{};
    }
    keys->set(key_id, json::Value(key_text));
    doc.set("channel", "debug");
    if (!doc.find("revoked")) doc.set("revoked", json::Array{});
    return json::to_pretty(doc);
}

void debug_pin(Ctx& ctx, const Words& words) {
    std::optional<std::string> key_id, public_key, home;
    const OptionRule table[] = {
        OptionRule::value("--key-id", [&](const OptionValue& v) { key_id = v; }),
        OptionRule::value("--public-key", [&](const OptionValue& v) { public_key = v; }),
        OptionRule::value("--home", [&](const OptionValue& v) { home = v; }),
    };
    if (auto w = read_option_table(words, table)) stop("unknown arg " + escape_controls(*w));
    if (!key_id) stop("--key-id <id>");
    if (!public_key) stop("--public-key <ed25519-public-key-hex>");
    // Checked, but stored as typed: the node parses it again.
    if (auto parsed = parse_public_key_hex(*public_key); !parsed)
        stop_with("debug public key must be valid", parsed.error().debug());

    std::string identity = join(home ? *home : home_dir(ctx.env), "identity");
    if (auto made = create_dir_all(identity); !made) stop_with("create identity dir", made.error().display());
    std::string path = join(identity, "release-keys.json");
    // Held from the read to the write: concurrent pins each merge into what the one before wrote.
    auto lock = lock_for_update(path);
    if (!lock) stop_with("lock release keys", lock.error().display());
    // Whatever cannot be read as text counts as no file; a FIFO there must not hang the pin.
    auto bytes = read_regular_file(path);
    std::optional<std::string> existing;
    if (bytes && is_utf8(*bytes)) existing = std::move(bytes).value();
    std::string merged = pin_debug_key(existing, *key_id, *public_key);
    // Durable and atomic: a torn file would make the node fall back to the compiled-in keys with no
    // revocations.
    if (auto w = write_atomic_durable_text(path, merged); !w)
        stop_with("write release keys", w.error().display());
    write_line(ctx.out, "debug-pinned node release policy: " + escape_controls(path));
}

void debug_mark_applied(Ctx& ctx, const Words& words) {
    std::optional<uint64_t> version;
    std::optional<std::string> home;
    const OptionRule table[] = {
        OptionRule::value("--version",
                          [&](const OptionValue& v) {
                              version = v ? parse_u64(*v) : std::nullopt;
                              if (!version) stop("--version <u64>");
                          }),
        OptionRule::value("--home", [&](const OptionValue& v) { home = v; }),
    };
    if (auto w = read_option_table(words, table)) stop("unknown arg " + escape_controls(*w));
    if (!version) stop("--version <u64>");
    std::string releases = join(home ? *home : home_dir(ctx.env), "releases");
    if (auto w = write_applied_state(releases, AppliedRecord{AppliedRecord::Applied{*version}}); !w)
        stop_with("record applied state", w.error().display());
    write_line(ctx.out, "DEBUG_MARKED_APPLIED version=" + std::to_string(*version) +
                            " releases=" + escape_controls(releases));
}

}  // namespace quarn
