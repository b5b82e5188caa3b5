// Outside text (option values, paths, key ids) in the lines of disk-floor and the key generators,
// through the real binary: control characters are escaped so that each line stays the one line it
// is, and the paste-ready debug-pin line passes a key id to the shell as one literal word.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "base/io.hpp"
#include "base/path.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

using testing::FakeBin;
using testing::run_program;
using testing::TempDir;

size_t line_count(const std::string& s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(ForgedText, DiskFloorLinesNameOutsideTextEscaped) {
    TempDir t;
    Env env = testing::clean_env("/usr/bin:/bin", t.path(), t.path());
    const std::string long_name = "/x\n" + std::string(300, 'a');
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string out_head, err_head;  // each stream is this and the rest of one line, or empty
    };
    const std::vector<Case> cases = {
        {"drive text of a path that does not resolve",
         {"--path", "no\nsuch\x1b[2K", "--floor-gb", "0"},
         0,
         "disk preflight: drive=no\\nsuch\\u{1b}[2K free_bytes=",
         ""},
        {"drive text in the under-the-floor line",
         {"--path", "no\nsuch", "--floor-gb", "17179869184"},
         1,
         "disk preflight: drive=no\\nsuch free_bytes=",
         "RESOURCE=disk drive=no\\nsuch free_bytes="},
        {"floor value",
         {"--path", t.path(), "--floor-gb", "1\nRESOURCE=disk ok"},
         2,
         "",
         "disk-floor: --floor-gb takes whole GiB, got 1\\nRESOURCE=disk ok\n"},
        {"path in the free-space error",
         {"--path", long_name, "--floor-gb", "0"},
         2,
         "",
         "disk-floor: cannot read free space at /x\\n" + std::string(300, 'a') +
             ": File name too long (os error 36)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"disk-floor"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_program(QUARN_BIN, args, t.path(), env);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.out.starts_with(c.out_head)) << r.out;
        EXPECT_EQ(line_count(r.out), c.out_head.empty() ? 0u : 1u) << r.out;
        EXPECT_TRUE(r.err.starts_with(c.err_head)) << r.err;
        EXPECT_EQ(line_count(r.err), c.err_head.empty() ? 0u : 1u) << r.err;
    }
}

// A key id that would print a seed line of its own.
TEST(ForgedText, KeyGeneratorsNameTheKeyIdEscaped) {
    TempDir t;
    Env env = testing::clean_env("/usr/bin:/bin", t.path(), t.path());
    const std::string id = "k\nseed_hex:   " + std::string(64, '0') + "\x1b[2K";
    const std::string shown = "k\\nseed_hex:   " + std::string(64, '0') + "\\u{1b}[2K";
    const std::regex hex("[0-9a-f]{64}");
    struct Case {
        const char* command;
        std::vector<std::string> tail;  // the lines after the empty one; "{public_hex}" filled in
    };
    const std::vector<Case> cases = {
        {"release-keygen",
         {"1. Store seed_hex in your password manager (and a paper/QR backup,",
          "   physically separate). The seed never touches a repo or CI.",
          "2. Add (\"" + shown + "\", \"<public_hex>\") to BUILTIN_RELEASE_KEYS in",
          "   crates/vek-daemon/src/release_keys.cpp and rebuild.", "3. Clear this terminal's scrollback."}},
        {"debug-keygen",
         {"1. Set VEK_DEBUG_RELEASE_SEED to seed_hex on the fast coordinator.", "2. Pin lab nodes with:",
          "   cargo run -p quarn -- debug-pin --key-id '" + shown + "' --public-key {public_hex}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = run_program(QUARN_BIN, {c.command, id}, t.path(), env);
        ASSERT_EQ(r.code, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\npublic_hex: ([0-9a-f]{64})\n"))) << r.out;
        std::string want = "key_id:     " + shown + "\npublic_hex: " + m[1].str() + "\nseed_hex:   ";
        ASSERT_TRUE(r.out.starts_with(want)) << r.out;
        std::string rest = r.out.substr(want.size());
        ASSERT_TRUE(std::regex_match(rest.substr(0, 64), hex)) << r.out;
        std::string tail = "\n\n";
        for (std::string line : c.tail) {
            if (auto at = line.find("{public_hex}"); at != std::string::npos)
                line.replace(at, 12, m[1].str());
            tail += line + "\n";
        }
        EXPECT_EQ(rest.substr(64), tail);
        EXPECT_EQ(r.err, "");
    }
}

// The printed debug-pin line, pasted into a shell as it is: the key id is one literal word (no
// command in it runs), and debug-pin pins exactly that id.
TEST(ForgedText, PastedDebugPinLinePinsTheKeyIdAsPrinted) {
    TempDir t;
    FakeBin bin{t / "bin"};
    // `cargo run -p quarn -- <words>` runs this build with the words.
    bin.add("cargo",
            "while [ \"$1\" != -- ]; do shift; done; shift; exec '" + std::string(QUARN_BIN) + "' \"$@\"");
    struct Case {
        std::string id;
        std::string word;  // how the line writes it
    };
    const std::vector<Case> cases = {
        {"dev-debug-2026", "dev-debug-2026"},
        {"a$(touch pwned)'b", "'a$(touch pwned)'\\''b'"},
        {"x; touch pwned `touch pwned` \"$HOME\" *", "'x; touch pwned `touch pwned` \"$HOME\" *'"},
        {"caf\xC3\xA9", "'caf\xC3\xA9'"},
        {"", "''"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::string home = t / ("home" + std::to_string(++n)), cwd = t / ("cwd" + std::to_string(n));
        ASSERT_TRUE(create_dir_all(cwd));
        Env env = testing::clean_env(bin.path_value(), t.path(), t.path());
        env.set("VEK_HOME", home);
        auto keygen = run_program(QUARN_BIN, {"debug-keygen", c.id}, cwd, env);
        ASSERT_EQ(keygen.code, 0) << keygen.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(keygen.out, m, std::regex("\npublic_hex: ([0-9a-f]{64})\n")));
        std::string hex = m[1];
        size_t last = keygen.out.rfind('\n', keygen.out.size() - 2) + 1;
        std::string line = keygen.out.substr(last, keygen.out.size() - 1 - last);
        EXPECT_EQ(line, "   cargo run -p quarn -- debug-pin --key-id " + c.word + " --public-key " + hex);

        auto pasted = run_program("/bin/sh", {"-c", line}, cwd, env);
        ASSERT_EQ(pasted.code, 0) << pasted.err;
        auto left = list_dir_sorted(cwd);
        ASSERT_TRUE(left);
        EXPECT_TRUE(left->empty()) << "a command in the key id ran";
        // Python's JSON reader is the oracle for what was pinned.
        auto keys = run_program("/usr/bin/python3",
                                {"-c",
                                 "import json,sys\n"
                                 "k=json.load(open(sys.argv[1],encoding='utf-8'))['keys']\n"
                                 "sys.stdout.buffer.write(b''.join((a+'\\0'+b+'\\0').encode() for a,b in "
                                 "k.items()))",
                                 home + "/identity/release-keys.json"},
                                cwd, env);
        ASSERT_EQ(keys.code, 0) << keys.err;
        EXPECT_EQ(keys.out, c.id + std::string(1, '\0') + hex + std::string(1, '\0'));
    }
}

// An unknown word is named in the stop that refuses it: escaped, so that it cannot add a line.
TEST(ForgedText, UnknownArgumentStopsNameTheWordEscaped) {
    TempDir t;
    Env env = testing::clean_env("/usr/bin:/bin", t.path(), t.path());
    const std::string word = "--x\nquarn check: OK\x1b[2K";
    for (std::vector<std::string> args : {std::vector<std::string>{"debug-pin", word},
                                          {"debug-mark-applied", word},
                                          {"debug-rollout", word}}) {
        SCOPED_TRACE(args[0]);
        args.insert(args.end(), {"--home", t / "home"});
        auto r = run_program(QUARN_BIN, args, t.path(), env);
        EXPECT_EQ(r.code, 101);
        EXPECT_TRUE(r.err.ends_with(":\nunknown arg --x\\nquarn check: OK\\u{1b}[2K\n")) << r.err;
    }
}

}  // namespace
}  // namespace quarn
