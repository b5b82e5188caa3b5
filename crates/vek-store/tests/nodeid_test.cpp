/*
 * Tests the key-file parsing and the load-or-create path against real temporary folders. They
 * check which texts parse and that an existing file is read but never rewritten. A missing file
 * must be created once with owner-only rights, every other failure must be an Io error, and
 * concurrent first starts must agree on one key.
 */
#include "vek-store/src/nodeid.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <thread>
#include <vector>

#include "base/io.hpp"
#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"

namespace quarn {
namespace {

TEST(ParseHex32, AcceptsExactlySixtyFourAsciiCharactersOfHexPairs) {
    // A valid 64-digit text; the other cases are edits of it at the pair starting at byte 54.
    const std::string lower = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
    std::string upper = lower;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string plus = lower;
    // The original pair there is "03", so the "+3" text must give the same 32 bytes, which the
    // loop below checks.
    plus.replace(54, 2, "+3");  // the pair "03"
    std::string minus = lower;
    minus.replace(54, 2, "-3");
    std::string blank = lower;
    blank.replace(54, 2, " 3");
    // 64 bytes, but not all ASCII, so the length alone does not make it pass.
    std::string non_ascii = lower.substr(0, 62) + "\xc3\xa9";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"lowercase", lower, true},
        {"uppercase", upper, true},
        {"plus sign pair", plus, true},
        {"minus sign pair", minus, false},
        {"blank in pair", blank, false},
        {"63 digits", lower.substr(0, 63), false},
        {"65 digits", lower + "0", false},
        {"non-ASCII", non_ascii, false},
        {"trailing CR LF", lower + "\r\n", false},
        {"empty", "", false},
    };
    // The round trip back to lowercase text is checked once, on the valid text.
    auto expected = parse_hex32(lower);
    ASSERT_TRUE(expected);
    EXPECT_EQ(node_key_hex(*expected), lower);
    // "trailing CR LF" fails here but loads in the file tests: trimming belongs to the loader, not
    // to the parser.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_hex32(c.text);
        EXPECT_EQ(r.has_value(), c.ok);
        if (c.ok && r) {
            EXPECT_EQ(*r, *expected);
        }
    }
    // A "+" pair in the last place: "+f" gives the last byte 15.
    std::string plus_f = std::string(62, '0') + "+f";
    EXPECT_EQ((*parse_hex32(plus_f))[31], 15);
}

// A seed text and the public key that load must derive from it; only their pairing is relied on.
const char* const kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const char* const kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

TEST(NodeKey, LoadsAnExistingKeyFileWithoutRewritingIt) {
    std::string upper = kSeed;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        const char* name;
        std::string content;
        bool ok;
    };
    // The loader trims white space on both sides, including a trailing no-break space, and accepts
    // uppercase; a wrong length or a minus sign gives BadFormat.
    const std::vector<Case> cases = {
        {"plain", kSeed, true},
        {"CR LF after the digits", std::string(kSeed) + "\r\n", true},
        {"surrounding blanks", std::string("  ") + kSeed + " \n", true},
        {"trailing no-break space", std::string(kSeed) + "\xc2\xa0", true},
        {"uppercase", upper, true},
        {"63 digits", std::string(kSeed).substr(0, 63), false},
        {"65 digits", std::string(kSeed) + "0", false},
        {"minus sign pair", std::string(kSeed).substr(0, 62) + "-f", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        std::string path = dir.write("identity/node.key", c.content);
        auto key = load_or_create_node_key(path);
        if (c.ok) {
            ASSERT_TRUE(key.ok());
            EXPECT_EQ(key->public_key().to_hex(), kPublic);
        } else {
            ASSERT_FALSE(key.ok());
            EXPECT_EQ(key.error(), NodeKeyError::bad_format());
        }
        // The file is compared byte for byte after every case, failed or not, to show that it is
        // never rewritten.
        EXPECT_EQ(testing::read_file(path), c.content);
    }
}

TEST(NodeKey, MissingKeyIsCreatedOnceWithItsFoldersForTheOwnerOnly) {
    testing::TempDir dir;
    std::string path = dir / "home/identity/node.key";
    // Neither the home folder nor identity exists yet; both are created along with the file.
    auto first = load_or_create_node_key(path);
    ASSERT_TRUE(first.ok()) << first.error().debug();
    std::string text = testing::read_file(path);
    EXPECT_EQ(text, node_key_hex(first->seed()));
    ASSERT_EQ(text.size(), 64u);
    // Exactly 64 lowercase hex digits, with no line ending.
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    if (testing::kModeBits) {
        EXPECT_EQ(testing::mode_of(path) & 0777, 0600);
    }
    auto second = load_or_create_node_key(path);
    ASSERT_TRUE(second.ok());
    // The second load reads the file instead of creating another key.
    EXPECT_EQ(second->public_key(), first->public_key());
    auto entries = list_dir_sorted(dir / "home/identity");
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 1u);  // no temporary file left beside it
}

TEST(NodeKey, AnythingButAMissingFileIsAnIoErrorAndMakesNoKey) {
    struct Case {
        const char* name;
        const char* rel;  // the key file's path in the folder
        void (*prepare)(const testing::TempDir&);
        std::string text;
    };
    const std::vector<Case> cases = {
        {"folder in the way", "node.key",
         [](const testing::TempDir& d) { (void)create_dir_all(d / "node.key"); },
         testing::system_error(testing::Provoked::FolderAsFile).display()},
        {"not UTF-8", "node.key", [](const testing::TempDir& d) { d.write("node.key", "\xff\xfe"); },
         "stream did not contain valid UTF-8"},
        {"parent is a file", "plain/node.key", [](const testing::TempDir& d) { d.write("plain", "x"); },
         testing::system_error(testing::Provoked::FileOnTheWay).display()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        c.prepare(dir);
        // Each case leaves something other than a missing file at the path. The error must be Io
        // with the system's or decoder's own text; bytes that are not UTF-8 give Io too, not
        // BadFormat.
        auto key = load_or_create_node_key(dir / c.rel);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error(), NodeKeyError::io(c.text)) << key.error().debug();
    }
}

TEST(NodeKey, DefaultPathIsInTheHomeFolder) {
    testing::TempDir dir;
    // VEK_HOME points at a folder that does not exist yet; the key lands under its identity
    // folder.
    Env env = Env::from({{"VEK_HOME", dir / "h"}});
    auto key = load_or_create_default_node_key(env);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(testing::read_file(dir / "h/identity/node.key"), node_key_hex(key->seed()));
    // debug escapes a quote inside the Io text.
    EXPECT_EQ(NodeKeyError::io("x\"y").debug(), "Io(\"x\\\"y\")");
    EXPECT_EQ(NodeKeyError::bad_format().debug(), "BadFormat");
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// Things in node.key's place that are not a missing key are errors, never waits or new identities.
TEST(NodeKey, FifoAndDanglingLinkAreErrorsNotNewKeys) {
    testing::TempDir t;
    std::string skipped;
    ASSERT_TRUE(create_dir_all(t / "fifo/identity"));
    // The FIFO case runs only where a FIFO can be made; otherwise its reason is saved and the link
    // case still runs.
    if (auto why = testing::make_fifo(t / "fifo/identity/node.key"); why.empty()) {
        auto fifo = load_or_create_node_key(t / "fifo/identity/node.key");
        ASSERT_FALSE(fifo);
        // The load returns this error instead of waiting on the FIFO.
        EXPECT_EQ(fifo.error(), NodeKeyError::io("not a regular file"));
    } else {
        skipped += "the FIFO case: " + why + "; ";
    }

    ASSERT_TRUE(create_dir_all(t / "dangling/identity"));
    std::string key = t / "dangling/identity/node.key";
    if (auto why = testing::make_file_link(t / "nowhere", key); why.empty()) {
        auto dangling = load_or_create_node_key(key);
        ASSERT_FALSE(dangling);
        EXPECT_EQ(dangling.error(),
                  NodeKeyError::io(testing::system_error(testing::Provoked::MissingFile).display()));
        // The link's target was not created, so no key was written through the dangling link.
        EXPECT_FALSE(exists(t / "nowhere"));
    } else {
        skipped += "the dangling-link case: " + why;
    }
    // Skipping comes last, so a case that could run has still been checked.
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Concurrent first starts agree on one identity: the key on disk is the one every caller returns.
TEST(NodeKey, ConcurrentFirstStartsAgreeOnOneKey) {
    for (int round = 0; round < 20; ++round) {
        testing::TempDir t;
        std::string path = t / "identity/node.key";
        // Eight threads race on the same missing file, in each of twenty fresh folders.
        constexpr int kStarters = 8;
        std::vector<std::string> seeds(kStarters);
        std::vector<std::thread> starters;
        for (int i = 0; i < kStarters; ++i)
            starters.emplace_back([&, i] {
                auto k = load_or_create_node_key(path);
                // An error is stored as a text that can never equal the 64 digits on disk, so it
                // fails the comparison below.
                seeds[i] = k ? node_key_hex(k->seed()) : "error: " + k.error().debug();
            });
        for (auto& th : starters) th.join();
        std::string on_disk = testing::read_file(path);
        // Every caller, whether it won the exclusive create or lost it, must return the key that
        // is on disk.
        for (const auto& s : seeds) ASSERT_EQ(s, on_disk) << "round " << round;
        auto entries = list_dir_sorted(t / "identity");
        ASSERT_TRUE(entries);
        EXPECT_EQ(entries->size(), 1u) << "a temporary file was left behind";
    }
}

}  // namespace
}  // namespace quarn
