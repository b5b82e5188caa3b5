// SipHash-1-3 and base64 against the published vectors, and base64's strict decoding.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "crypto/src/siphash.hpp"
#include "json/src/json.hpp"
#include "testsupport/vectors.hpp"

namespace quarn {
namespace {

// Returns the named member of a JSON object as a string, or an empty string when the member is
// absent or is not a string. A missing field then simply compares unequal to any nonempty expected
// value.
std::string str(const json::Value& obj, std::string_view member) {
    const json::Value* v = obj.find(member);
    return v && v->as_string() ? std::string(*v->as_string()) : std::string();
}

// Converts hex text to bytes two digits at a time. The loop needs i + 1 < size, so an odd trailing
// digit is dropped: "0a1" yields the single byte 0x0a.
std::string unhex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(*hex_pair_u8(hex.substr(i, 2)));
    return out;
}

// The message of a vector: its hex bytes, or a unit repeated.
std::string message_of(const json::Value& v) {
    // A message_repeat object takes precedence over message_hex. Its unit is decoded once and
    // appended count times, so unit_hex "ab" with count 3 yields three 0xab bytes.
    if (const json::Value* rep = v.find("message_repeat")) {
        std::string unit = unhex(str(*rep, "unit_hex")), out;
        for (uint64_t i = 0; i < *rep->find("count")->as_u64(); ++i) out += unit;
        return out;
    }
    return unhex(str(v, "message_hex"));
}

// Formats a hash as exactly 16 lowercase hex digits with leading zeros, which is the form the
// vector files use. For example, 0x1f prints as "000000000000001f". The buffer holds the 16 digits
// plus the terminating NUL.
std::string hex64(uint64_t h) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// These are the two key halves used with the key00to0f vector sets. The keyed test and the
// streaming test both share them.
constexpr uint64_t kK0 = 0x0706050403020100ULL, kK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash13, ZeroKeyVectors) {
    LOAD_VECTORS(v, "siphash13_zerokey.json");
    size_t n = 0;
    // n runs across both groups in order, so a failure names its group and running index. The
    // final count check catches a group that was silently shortened.
    for (const char* group : {"sequential", "public_zero_key"})
        for (const json::Value& c : *v->find(group)->as_array()) {
            ++n;
            EXPECT_EQ(hex64(siphash13(0, 0, message_of(c))), str(c, "hash_u64_hex")) << group << " " << n;
        }
    for (const json::Value& c : *v->find("public_key00to0f")->as_array())
        EXPECT_EQ(hex64(siphash13(kK0, kK1, message_of(c))), str(c, "hash_u64_hex"));
    // The single worked example of the file (the broker name's 26 hashed bytes) stands as an object.
    size_t singles = 0;
    // Array groups fail is_object, so only object members carrying message_hex are counted here.
    // Exactly one such member must exist.
    for (const json::Member& m : *v->as_object())
        if (m.value.is_object() && m.value.find("message_hex")) {
            ++singles;
            EXPECT_EQ(hex64(siphash13(0, 0, message_of(m.value))), str(m.value, "hash_u64_hex"));
            // This is the same hash the broker-name table expects for the D:\nodes\lab1 spellings.
            EXPECT_EQ(str(m.value, "hash_u64_hex"), "459b740d9798991d");
        }
    EXPECT_EQ(singles, 1u);
    // This is the combined case count of the sequential and public_zero_key groups.
    EXPECT_EQ(n, 64u + 17u);
}

TEST(SipHash13, KeyedVectorsAndTheTwoFourVectorsFail) {
    LOAD_VECTORS(ours, "siphash13_key00to0f.json");
    LOAD_VECTORS(other, "siphash24_key00to0f.json");
    const json::Array& a = *ours->find("vectors")->as_array();
    const json::Array& b = *other->find("vectors")->as_array();
    ASSERT_EQ(a.size(), 64u);
    ASSERT_EQ(b.size(), 64u);
    // Both files are walked by the same index, so case i of each set uses the same key and a
    // message of the same position.
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hex64(siphash13(kK0, kK1, message_of(a[i]))), str(a[i], "hash_u64_hex"));
        // SipHash-2-4 is another function: none of its results may come out of ours.
        EXPECT_NE(hex64(siphash13(kK0, kK1, message_of(b[i]))), str(b[i], "hash_u64_hex"));
    }
}

TEST(SipHash13, StreamingEqualsOneShotAtEverySplit) {
    std::string msg;
    // Builds 40 bytes whose values are i*7 with char wraparound. The message therefore spans
    // several 8-byte blocks, and cuts land at every offset within a block.
    for (int i = 0; i < 40; ++i) msg += char(i * 7);
    // Every first cut, and every third second cut from it, splits the message into three writes,
    // including empty pieces at either end. finish() must match the one-shot hash for each split,
    // so the buffering of partial blocks across writes is exercised.
    for (size_t cut1 = 0; cut1 <= msg.size(); ++cut1)
        for (size_t cut2 = cut1; cut2 <= msg.size(); cut2 += 3) {
            SipHasher13 h(kK0, kK1);
            h.write(msg.substr(0, cut1));
            h.write(msg.substr(cut1, cut2 - cut1));
            h.write(msg.substr(cut2));
            ASSERT_EQ(h.finish(), siphash13(kK0, kK1, msg)) << cut1 << " " << cut2;
        }
}

TEST(Base64, PublishedVectorsBothWays) {
    LOAD_VECTORS(v, "base64_rfc4648.json");
    const json::Array& cases = *v->find("vectors")->as_array();
    EXPECT_GE(cases.size(), 10u);
    for (const json::Value& c : cases) {
        // Each case is checked both ways: the bytes must encode to the exact text, and the text
        // must decode back to the same bytes.
        std::string bytes = unhex(str(c, "input_hex")), text = str(c, "base64");
        EXPECT_EQ(base64_encode(bytes), text);
        auto back = base64_decode(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, bytes);
    }
}

TEST(Base64, StrictDecodingRejects) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"length not a multiple of four", "Zg="},
        {"missing padding", "Zg"},
        {"padding inside", "Zg==Zm9v"},
        {"three pads", "Z==="},
        {"pad in the middle of a group", "Z=g="},
        {"stray bits after one byte", "Zh=="},
        {"stray bits after two bytes", "Zm9="},
        {"white space", "Zm9v\n"},
        {"line break inside", "Zm9v\nYmFy"},
        {"url-safe alphabet", "-_8="},
        {"non-ASCII", "Zm9\xC3"},
    };
    // Every text must make base64_decode return an empty result. The case name in the trace
    // identifies any that decoded anyway.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(base64_decode(c.text));
    }
    // Empty input is valid and decodes to nothing. '+' and '/' belong to the accepted alphabet,
    // unlike the "-_" case above.
    EXPECT_EQ(*base64_decode(""), "");
    EXPECT_EQ(*base64_decode("+/+/"), "\xFB\xFF\xBF");
}

}  // namespace
}  // namespace quarn
