/*
 * Prints a newly generated signing key, then the steps for using it. For a release key, the public
 * half must be added to the built-in key list by hand. For a debug key, the seed goes to the
 * coordinator and the public half goes into a pin command that is ready to paste. Both commands
 * stop with a usage line when no key id is given. Both use only the first word, and any further
 * words are ignored.
 */
#include "quarn/src/keygen.hpp"

#include <algorithm>
#include <ostream>

#include "base/io.hpp"
#include "base/stop.hpp"
#include "base/text.hpp"
#include "quarn/src/handlers.hpp"
#include "vek-daemon/src/trust.hpp"
#include "vek-proto/src/identity.hpp"

namespace quarn {

namespace {

// The new key's three lines and the empty line that both generators print first. The key id is the
// operator's text: escaped, it cannot print a line of its own (a forged seed_hex, say).
IdentityKey print_new_key(Ctx& ctx, const std::string& key_id) {
    // Every call makes a new key. The seed is shown here, and the key is handed back to the
    // caller.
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
    // An empty text fails this test and comes out as ''. The text lab-01 is returned as it is,
    // while it's becomes 'it'\''s'.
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

void release_keygen(Ctx& ctx, const Words& words) {
    if (words.empty()) stop("usage: quarn release-keygen <key-id>");
    // The key is not kept here: step 2 points at the printed public_hex line instead of repeating
    // the key.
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
    // This command keeps the key so that the pin command below can carry the public half.
    IdentityKey key = print_new_key(ctx, words[0]);
    ctx.out << "1. Set VEK_DEBUG_RELEASE_SEED to seed_hex on the fast coordinator.\n"
            << "2. Pin lab nodes with:\n";
    // The key id is escaped first and then quoted, so the pasted word carries the same text as the
    // key_id line above. For example, a key id of lab 1 is pasted as 'lab 1'.
    write_line(ctx.out, "   cargo run -p quarn -- debug-pin --key-id " +
                            shell_word(escape_controls(words[0])) + " --public-key " +
                            key.public_key().to_hex());
}

}  // namespace quarn
