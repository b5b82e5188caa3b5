#include "quarn/src/debug_cmds.hpp"

#include <ostream>

#include "base/io.hpp"
#include "base/path.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "json/src/document.hpp"
#include "json/src/json.hpp"
#include "json/src/reader.hpp"
#include "quarn/src/args.hpp"
#include "quarn/src/handlers.hpp"
#include "vek-daemon/src/relcache.hpp"
#include "vek-daemon/src/trust.hpp"
#include "vek-store/src/atomic.hpp"
#include "vek-store/src/perch.hpp"

namespace quarn {

namespace {

// A value of the keys file as it is written back: `keys` (none when the file has no such
// member, or it is no object) with `key_id` set to `key_text`, its other members unchanged.
void write_pinned_keys(json::Writer& w, const json::Node* keys, std::string_view key_id,
                       std::string_view key_text) {
    w.begin_object();
    bool set = false;
    if (keys) {
        for (const json::NodeMember& m : keys->members()) {
            w.key(m.name());
            if (m.name() == key_id) {
                w.string(key_text);
                set = true;
            } else {
                w.value(m.value);
            }
        }
    }
    if (!set) {
        w.key(key_id);
        w.string(key_text);
    }
    w.end_object();
}

}  // namespace

Result<std::string, std::string> pin_debug_key(std::optional<std::string> existing, std::string_view key_id,
                                               std::string_view key_text) {
    std::optional<json::Document> doc;
    if (existing) {
        // A compact document, and the text let go before the new one is written: a keys file is
        // held in a few times its size, whatever it holds.
        auto parsed = json::parse_document(*existing);
        if (!parsed) return Err{parsed.error().display()};
        existing.reset();
        if (!parsed->root().is_object()) {
            const json::Node& root = parsed->root();
            std::string found = root.is_array() ? "sequence" : json::unexpected_text(root.to_value());
            return Err{"invalid type: " + found + ", expected a map"};
        }
        doc = std::move(parsed).value();
    }
    std::string out;
    json::Writer w(out, json::Writer::Style::Pretty);
    w.begin_object();
    bool has_keys = false, has_channel = false, has_revoked = false;
    if (doc) {
        for (const json::NodeMember& m : doc->root().members()) {
            w.key(m.name());
            if (m.name() == "keys") {
                has_keys = true;
                write_pinned_keys(w, m.value.is_object() ? &m.value : nullptr, key_id, key_text);
            } else if (m.name() == "channel") {
                has_channel = true;
                w.string("debug");
            } else {
                has_revoked = has_revoked || m.name() == "revoked";
                w.value(m.value);
            }
        }
    }
    if (!has_keys) {
        w.key("keys");
        write_pinned_keys(w, nullptr, key_id, key_text);
    }
    if (!has_channel) {
        w.key("channel");
        w.string("debug");
    }
    if (!has_revoked) {
        w.key("revoked");
        w.begin_array();
        w.end_array();
    }
    w.end_object();
    return out;
}

void debug_pin(Ctx& ctx, const Words& words) {
    std::optional<std::string> key_id, public_key, home;
    const OptionRule table[] = {
        OptionRule::value("--key-id", [&](const OptionValue& v) { key_id = v; }),
        OptionRule::value("--public-key", [&](const OptionValue& v) { public_key = v; }),
        OptionRule::value("--home", [&](const OptionValue& v) { home = place_value(v, "--home <dir>"); }),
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
    // Only a missing file starts from {}: a file that cannot be read or parsed holds keys and
    // revocations this run cannot see, and replacing it would drop them. A FIFO there fails at
    // once rather than hang the pin.
    std::optional<std::string> existing;
    if (auto text = read_regular_text(path)) {
        existing = std::move(text).value();
    } else if (!text.error().is_os(IoKind::NotFound)) {
        stop_with("read release keys", text.error().display());
    }
    auto merged = pin_debug_key(std::move(existing), *key_id, *public_key);
    if (!merged) stop_with("read release keys", merged.error());
    // Durable and atomic: a torn file would make the node fall back to the compiled-in keys with no
    // revocations.
    if (auto w = write_atomic_durable_text(path, *merged); !w)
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
        OptionRule::value("--home", [&](const OptionValue& v) { home = place_value(v, "--home <dir>"); }),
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
