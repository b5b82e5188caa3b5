/*
 * Tests loading of the roster and peer-address store files from a temporary folder. Loads report
 * no errors: any problem with a file yields an empty store, and entries are kept only when the
 * whole document is accepted. The default loaders find the files in the identity folder under
 * VEK_HOME. is_tombstoned and lookup_peer_addr then query the loaded stores by exact string
 * comparison.
 */
#include "vek-store/src/roster.hpp"

#include <gtest/gtest.h>

#include "platform/tests/fs_fixture.hpp"
#include "testsupport/support.hpp"
#include "vek-store/src/peeraddrs.hpp"

namespace quarn {
namespace {

// A member with every required field and no address; roster_with places it inside a full document.
const char* const kMember =
    R"({"pubkey_hex":"aa","subnet":"lab","label":"n1","machine_id":"m1","last_seen":"t","lease_epoch":3})";

// Splices raw JSON array text into the top-level object; tombstones default to an empty array.
std::string roster_with(const std::string& members, const std::string& tombstones = "[]") {
    return R"({"members":)" + members + R"(,"tombstones":)" + tombstones + "}";
}

// One bad member empties the whole roster rather than only dropping that member. For example, the
// "second member lacks label" row expects 0 members, not 1.
TEST(Roster, ReadsWholeFilesOrNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        size_t members;
        size_t tombstones;
    };
    const std::string second_without_label =
        R"({"pubkey_hex":"bb","subnet":"lab","machine_id":"m2","last_seen":"t","lease_epoch":1})";
    // These inputs are refused: negative, fractional or exponent lease epochs, a repeated key,
    // null members, trailing text and non-UTF-8 bytes. These are accepted: unknown keys, absent
    // members, an entry written as a seven-element array with null in fifth place, and the store
    // written as an array whose first element is the member list.
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, 0, 0},
        {"empty file", "", 0, 0},
        {"JSON null", "null", 0, 0},
        {"only an unlisted member", R"({"version":2})", 0, 0},
        {"not UTF-8", "{\"members\":[],\"x\":\"\xff\"}", 0, 0},
        {"one member", roster_with(std::string("[") + kMember + "]"), 1, 0},
        {"members absent", R"({"tombstones":[{"pubkey_hex":"aa","subnet":"lab","stamp":"s"}]})", 0, 1},
        {"second member lacks label",
         roster_with(std::string("[") + kMember + "," + second_without_label + "]"), 0, 0},
        {"negative lease epoch",
         roster_with(
             R"([{"pubkey_hex":"a","subnet":"s","label":"l","machine_id":"m","last_seen":"t","lease_epoch":-1}])"),
         0, 0},
        {"fractional lease epoch",
         roster_with(
             R"([{"pubkey_hex":"a","subnet":"s","label":"l","machine_id":"m","last_seen":"t","lease_epoch":1.5}])"),
         0, 0},
        {"exponent lease epoch",
         roster_with(
             R"([{"pubkey_hex":"a","subnet":"s","label":"l","machine_id":"m","last_seen":"t","lease_epoch":1e3}])"),
         0, 0},
        {"repeated member", R"({"members":[],"members":[]})", 0, 0},
        {"members null", R"({"members":null})", 0, 0},
        {"array form of an entry", roster_with(R"([["a","s","l","m",null,"t",7]])"), 1, 0},
        {"array form of the store", std::string("[[") + kMember + "]]", 1, 0},
        {"trailing text", roster_with(std::string("[") + kMember + "]") + " x", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps an earlier case's file out. When text is none, no
        // file is written at all.
        testing::TempDir dir;
        std::string path = dir / "roster.json";
        if (c.text) dir.write("roster.json", *c.text);
        RosterStore r = load_roster(path);
        EXPECT_EQ(r.members.size(), c.members);
        EXPECT_EQ(r.tombstones.size(), c.tombstones);
    }
}

// Members keep their file order, and key order inside an object does not matter. Unknown keys such
// as extra are ignored, an address of null reads as absent, and lease_epoch accepts the full
// unsigned 64-bit range.
TEST(Roster, MemberFieldsAndAddresses) {
    testing::TempDir dir;
    dir.write(
        "identity/roster.json",
        roster_with(std::string("[") + kMember +
                    R"(,{"lease_epoch":18446744073709551615,"last_seen":"u","address":null,"machine_id":"m2",
                               "label":"n2","subnet":"lab","pubkey_hex":"bb","extra":{"x":[1,2]}},
                          {"pubkey_hex":"cc","subnet":"lab","label":"n3","machine_id":"m3","last_seen":"v",
                           "lease_epoch":0,"address":{"id":"cc","addrs":["1.2.3.4:5"]}}])"));
    // The default loader reads identity/roster.json below the VEK_HOME folder.
    RosterStore r = load_default_roster(Env::from({{"VEK_HOME", dir.path()}}));
    ASSERT_EQ(r.members.size(), 3u);
    EXPECT_EQ(r.members[0].pubkey_hex, "aa");
    EXPECT_EQ(r.members[0].lease_epoch, 3u);
    EXPECT_FALSE(r.members[0].address.has_value());
    EXPECT_EQ(r.members[1].label, "n2");
    EXPECT_EQ(r.members[1].lease_epoch, UINT64_MAX);
    EXPECT_FALSE(r.members[1].address.has_value());
    ASSERT_TRUE(r.members[2].address.has_value());
    // An address object is kept as a JSON value and serializes back to the same text.
    EXPECT_EQ(json::to_compact(*r.members[2].address), R"({"id":"cc","addrs":["1.2.3.4:5"]})");
}

// A match needs both the subnet and the key to be equal, with case counting. A tombstone applies
// even to a key that is not a member (bb in lab), and it does not reach a member in another subnet
// (aa in lab).
TEST(Roster, TombstonesMatchExactlyBySubnetAndKey) {
    testing::TempDir dir;
    dir.write("roster.json", roster_with(std::string("[") + kMember + "]",
                                         R"([{"pubkey_hex":"aa","subnet":"other","stamp":"s"},
                                             {"pubkey_hex":"bb","subnet":"lab","stamp":"s"}])"));
    RosterStore r = load_roster(dir / "roster.json");
    struct Case {
        const char* subnet;
        const char* key;
        bool tombstoned;
    };
    for (const Case& c : {Case{"lab", "aa", false}, Case{"other", "aa", true}, Case{"lab", "bb", true},
                          Case{"lab", "BB", false}, Case{"Lab", "bb", false}}) {
        EXPECT_EQ(is_tombstoned(r, c.subnet, c.key), c.tombstoned) << c.subnet << " " << c.key;
    }
}

// Each value keeps its exact number text, so 1.50, 2.0e0 and -0 survive. suspect is a set, so the
// duplicate b collapses and the order becomes sorted. For the repeated key k2, the last value
// wins.
TEST(PeerAddrs, ReadsAddressesAsTheyWereWritten) {
    testing::TempDir dir;
    dir.write("identity/peer-addrs.json",
              R"({"suspect":["b","a","b"],"addrs":{"k1":{"id":"k1","addrs":["10.0.0.1:7"],"n":1.50},
                  "k2":"first","k2":{"z":1,"a":[2.0e0,-0]}},"other":true})");
    PeerAddrStore s = load_default_peer_addrs(Env::from({{"VEK_HOME", dir.path()}}));
    EXPECT_EQ(s.suspect, (std::set<std::string>{"a", "b"}));
    ASSERT_EQ(s.addrs.size(), 2u);
    const json::Value* k1 = lookup_peer_addr(s, "k1");
    ASSERT_NE(k1, nullptr);
    EXPECT_EQ(json::to_compact(*k1), R"({"id":"k1","addrs":["10.0.0.1:7"],"n":1.50})");
    const json::Value* k2 = lookup_peer_addr(s, "k2");
    ASSERT_NE(k2, nullptr);
    EXPECT_EQ(json::to_compact(*k2), R"({"z":1,"a":[2.0e0,-0]})");
    // Lookup is case-sensitive and returns nullptr for any key that is not stored.
    EXPECT_EQ(lookup_peer_addr(s, "K1"), nullptr);
    EXPECT_EQ(lookup_peer_addr(s, "k3"), nullptr);
}

// Every problem leaves both the addrs and suspect parts empty, even when addrs itself parsed
// before the problem was found.
TEST(PeerAddrs, ProblemsGiveTheEmptyStore) {
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
        {"missing", std::nullopt},
        {"syntax", R"({"addrs":{"k":1})"},
        {"suspect not texts", R"({"addrs":{"k":1},"suspect":[1]})"},
        {"repeated member", R"({"addrs":{},"addrs":{}})"},
        {"addrs not an object", R"({"addrs":[]})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        testing::TempDir dir;
        if (text) dir.write("p.json", *text);
        PeerAddrStore s = load_peer_addrs(dir / "p.json");
        EXPECT_TRUE(s.addrs.empty());
        EXPECT_TRUE(s.suspect.empty());
    }
}

}  // namespace
}  // namespace quarn

namespace quarn {
namespace {

// A FIFO in a store file's place reads as an empty store at once; it must not hold the run.
TEST(StoreFiles, FifosReadAsEmptyWithoutWaiting) {
    testing::TempDir t;
    // make_fifo returns an empty string on success; otherwise the test is skipped, with the
    // returned text as the reason.
    if (auto why = testing::make_fifo(t / "roster.json"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(testing::make_fifo(t / "peer-addrs.json"), "");
    EXPECT_TRUE(load_roster(t / "roster.json").members.empty());
    EXPECT_TRUE(load_peer_addrs(t / "peer-addrs.json").addrs.empty());
}

}  // namespace
}  // namespace quarn
