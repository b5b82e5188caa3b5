// The writers, byte for byte against Python's json module: golden strings made with
//   json.dumps(v, ensure_ascii=False, separators=(',', ':'))   and   json.dumps(v, ensure_ascii=False,
//   indent=2)
// and, where python3 is installed, a differential run over generated documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "base/env.hpp"
#include "base/path.hpp"
#include "json/src/json.hpp"
#include "testsupport/support.hpp"

namespace quarn::json {
namespace {

// Every control character, the characters escaped by name, '/', DEL and non-ASCII text.
std::string awkward_text() {
    std::string s;
    for (int c = 0; c < 0x21; ++c) s += static_cast<char>(c);
    return s + "\"\\/\x7f\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80";
}

// One document that holds nesting, empty containers, null, both booleans, the awkward text, a
// negative i64, the u64 maximum and floats on both sides of repr's switch to exponent form; member
// order is kept, so the golden strings list "a","s","n","u","f" in that order.
Value sample() {
    Object inner{{"b", Value()}, {"c", Array{Value::boolean(true), Value::boolean(false)}}};
    // 1e16 and 1e-05 come out with an exponent, 100.0 keeps its ".0", -0.0 keeps its sign and
    // 123456789.125 needs every digit.
    Array floats{Value::f64(1.5),  Value::f64(100.0), Value::f64(1e16),         Value::f64(1e-05),
                 Value::f64(-0.0), Value::f64(0.1),   Value::f64(123456789.125)};
    return Object{{"a", Array{Value::u64(1), Array{}, Object{}, std::move(inner)}},
                  {"s", awkward_text()},
                  {"n", Value::i64(-5)},
                  {"u", Value::u64(UINT64_MAX)},
                  {"f", std::move(floats)}};
}

const std::string kEscaped =
    R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f\u0010\u0011\u0012\u0013)"
    R"(\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f \"\\/)"
    "\x7f\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"";

// Compact puts nothing after ',' or ':', and the u64 maximum is printed in all its digits rather
// than as a float.
TEST(JsonWrite, CompactMatchesPython) {
    EXPECT_EQ(to_compact(sample()),
              R"({"a":[1,[],{},{"b":null,"c":[true,false]}],"s":)" + kEscaped +
                  R"(,"n":-5,"u":18446744073709551615,"f":[1.5,100.0,1e+16,1e-05,-0.0,0.1,123456789.125]})");
}

// Two spaces per level, ": " after each key, no trailing comma, and empty containers stay on one
// line.
TEST(JsonWrite, PrettyMatchesPython) {
    EXPECT_EQ(to_pretty(sample()),
              "{\n  \"a\": [\n    1,\n    [],\n    {},\n    {\n      \"b\": null,\n      \"c\": [\n"
              "        true,\n        false\n      ]\n    }\n  ],\n  \"s\": " +
                  kEscaped +
                  ",\n  \"n\": -5,\n  \"u\": 18446744073709551615,\n  \"f\": [\n    1.5,\n    100.0,\n"
                  "    1e+16,\n    1e-05,\n    -0.0,\n    0.1,\n    123456789.125\n  ]\n}");
    EXPECT_EQ(to_pretty(Object{}), "{}");
    EXPECT_EQ(to_pretty(Array{}), "[]");
    // A scalar at the top level is just its own text, with no newline after it.
    EXPECT_EQ(to_pretty(Value("x")), "\"x\"");
}

// The calls rebuild the first three members of sample() by hand; each style runs once, and both
// must produce the text the Value writers produce.
TEST(JsonWrite, StreamingWriterMatchesValueWriter) {
    for (auto style : {Writer::Style::Compact, Writer::Style::Pretty}) {
        std::string out;
        Writer w(out, style);
        w.begin_object();
        w.key("a");
        w.begin_array();
        w.u64(1);
        w.begin_array();
        w.end_array();
        w.begin_object();
        w.end_object();
        w.begin_object();
        w.key("b");
        w.null();
        w.key("c");
        w.begin_array();
        w.boolean(true);
        w.boolean(false);
        w.end_array();
        w.end_object();
        w.end_array();
        w.key("s");
        w.string(awkward_text());
        w.key("n");
        w.i64(-5);
        w.end_object();
        Value v = sample();
        // Truncating to three members keeps "a", "s" and "n" in order and drops "u" and "f", which
        // the streaming calls never wrote.
        v.as_object()->resize(3);
        EXPECT_EQ(out, style == Writer::Style::Compact ? to_compact(v) : to_pretty(v));
    }
}

// repr_f64 gives the shortest digits that read back as the same double, in repr's layout; the
// cases pin where the exponent form begins (1e15 stays fixed, 1e16 does not; 0.0001 stays fixed,
// 1e-05 does not), with a signed exponent of at least two digits; display_f64 writes the same
// digits as a plain decimal without a ".0".
TEST(JsonWrite, FloatTexts) {
    struct Case {
        double d;
        const char* repr;     // Python's repr
        const char* display;  // plain decimal
    };
    const Case cases[] = {
        {0.0, "0.0", "0"},
        {-0.0, "-0.0", "-0"},
        {1.5, "1.5", "1.5"},
        {100.0, "100.0", "100"},
        {18446744073709551616.0, "1.8446744073709552e+19", "18446744073709552000"},
        {1e15, "1000000000000000.0", "1000000000000000"},
        {1e16, "1e+16", "10000000000000000"},
        {1.25e17, "1.25e+17", "125000000000000000"},
        {0.0001, "0.0001", "0.0001"},
        {0.00001, "1e-05", "0.00001"},
        {-1.5e-7, "-1.5e-07", "-0.00000015"},
        {1e100, "1e+100", nullptr},
        {5e-324, "5e-324", nullptr},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
    };
    for (const Case& c : cases) {
        // Each failure is labelled with the expected repr, so a case in the loop can be told
        // apart.
        SCOPED_TRACE(c.repr);
        EXPECT_EQ(repr_f64(c.d), c.repr);
        // The two cases without a display text have plain forms hundreds of characters long; they
        // are checked after the loop.
        if (c.display) {
            EXPECT_EQ(display_f64(c.d), c.display);
        }
    }
    // Shortest digits padded with zeros: 1e100's shortest digits are "1".
    EXPECT_EQ(display_f64(1e100), "1" + std::string(100, '0'));
    // The smallest subnormal has 323 zeros between the point and its single digit.
    EXPECT_EQ(display_f64(5e-324), "0." + std::string(323, '0') + "5");
    std::string out;
    // A Writer made with only a string uses its default style; infinity has no JSON number text,
    // so it comes out as null.
    Writer(out).f64(std::numeric_limits<double>::infinity());
    EXPECT_EQ(out, "null");
}

// --- differential run against python3 ------------------------------------------------------------

std::string find_python() {
    // /usr/bin/python3 is tried before anything on PATH; an empty string in return makes the
    // differential test skip.
    if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    auto path = Env::from_process().get("PATH");
    // A missing PATH counts as empty, so the loop never runs.
    std::string_view dirs = path ? *path : "";
    while (!dirs.empty()) {
        size_t colon = dirs.find(':');
        // An empty entry, as between two adjacent colons, gives "/python3".
        std::string cand = std::string(dirs.substr(0, colon)) + "/python3";
        if (::access(cand.c_str(), X_OK) == 0) return cand;
        // The last entry has no colon after it; it has been tried, so the walk ends.
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return "";
}

// Builds random documents from a seeded mt19937_64, so the same seed gives the same documents on
// every run and a failure can be reproduced.
class Gen {
  public:
    explicit Gen(uint64_t seed) : rng_(seed) {}

    Value value(int depth) {
        // Above depth 0 the choice has nine outcomes: objects (6 and 7) twice as likely as arrays
        // (8, the default); at depth 0 only scalars 0 to 5 remain, which ends the recursion.
        switch (pick(depth > 0 ? 9 : 6)) {
            case 0:
                return Value();
            case 1:
                return Value::boolean(pick(2) == 1);
            case 2:
                // Half the time the full 64-bit range, half the time a small number below 1000.
                return Value::u64(pick(2) ? rng_() : rng_() % 1000);
            case 3:
                // The shift is 1 to 63 bits, so the shifted value is at most 2^63-1 and negating
                // it cannot overflow; the result runs from -1 (shift 63, value 0) down to
                // INT64_MIN (shift 1, all bits set).
                return Value::i64(-static_cast<int64_t>(rng_() >> (1 + pick(63))) - 1);
            case 4:
                return number_edge();
            case 5:
                return text();
            case 6:
            case 7: {
                Object o;
                // Between zero and five members.
                for (size_t n = pick(6); n > 0; --n) {
                    // Repeated keys on purpose: both readers keep the first place and the last value.
                    Text k = pick(4) == 0 && !o.empty() ? o[pick(o.size())].key : Text(text_raw(4));
                    o.push_back(Member{std::move(k), value(depth - 1)});
                }
                return o;
            }
            default: {
                Array a;
                for (size_t n = pick(6); n > 0; --n) a.push_back(value(depth - 1));
                return a;
            }
        }
    }

  private:
    // `n` must be nonzero, since it is used as a divisor.
    size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }

    // Three sources, each chosen a third of the time: a fixed list of values near the repr and
    // display boundaries, arbitrary bit patterns, and multiples of 1/64.
    Value number_edge() {
        static const double fixed[] = {0.0,  -0.0, 1.5, 100.0, 1e16,   1e15,
                                       1e-5, 1e-4, 0.1, 1e300, 5e-324, 2.5e-308};
        switch (pick(3)) {
            case 0:
                return Value::f64(fixed[pick(std::size(fixed))]);
            case 1: {
                double d;
                // Random bits become a double of any exponent; NaN and infinity are drawn again,
                // since the writer turns them into null.
                do {
                    uint64_t bits = rng_();
                    std::memcpy(&d, &bits, sizeof d);
                } while (!std::isfinite(d));
                return Value::f64(d);
            }
            default:
                // The integer runs from -1000000 to 999999 and dividing by 64 is exact, so the
                // values have short fractional tails; for example 1000003 gives 3/64 = 0.046875.
                return Value::f64(static_cast<double>(static_cast<int64_t>(rng_() % 2000000) - 1000000) /
                                  64.0);
        }
    }

    // Joins 0 to max_len whole pieces, so a multibyte piece is never split; keys take up to 4
    // pieces, string values up to 12.
    std::string text_raw(size_t max_len) {
        static const char* pieces[] = {"a",
                                       "Z",
                                       " ",
                                       "0",
                                       "\"",
                                       "\\",
                                       "/",
                                       "\x7f",
                                       "\xC3\xA9",
                                       "\xE2\x80\xA8",
                                       "\xF0\x9F\x98\x80",
                                       "\xCC\x81",
                                       "\x01",
                                       "\x1f",
                                       "\n",
                                       "\r",
                                       "\t",
                                       "\b",
                                       "\f",
                                       "{"};
        std::string s;
        for (size_t n = pick(max_len + 1); n > 0; --n) s += pieces[pick(std::size(pieces))];
        return s;
    }
    Value text() { return Value(text_raw(12)); }

    std::mt19937_64 rng_;
};

// Each generated document is written in one style, read back with parse, and written again in both
// styles; python3 reads the same texts and writes both styles, and the two outputs must match
// record for record.
TEST(JsonWrite, AgreesWithPythonOnGeneratedDocuments) {
    if (kNativePathStyle == PathStyle::Windows)
        GTEST_SKIP() << "the oracle is the Linux python3, which a Windows program cannot start under Wine";
    std::string python = find_python();
    if (python.empty())
        GTEST_SKIP() << "python3 is not installed (scripts/setup installs it); the oracle cannot run";
    testing::TempDir t;
    // A fixed seed, so a failing document comes back on the next run.
    Gen gen(20240611);
    std::string inputs;
    std::vector<std::string> mine;
    for (int i = 0; i < 400; ++i) {
        Value v = gen.value(4);
        // Half the texts are pretty, so the reader also meets white space between tokens.
        std::string text = i % 2 ? to_compact(v) : to_pretty(v);
        // The reader must accept everything the writers produce; on failure the message shows the
        // error and the text that was read.
        auto parsed = parse(text);
        ASSERT_TRUE(parsed) << parsed.error().display() << "\n" << text;
        // Two records per document, compact first and then pretty, which is the order the script
        // writes them.
        mine.push_back(to_compact(*parsed));
        mine.push_back(to_pretty(*parsed));
        // Each record is its byte length in decimal, a newline and the bytes, with no separator
        // after them; the length says where the next one starts. For example, an empty array is
        // "2\n[]".
        inputs += std::to_string(text.size()) + "\n" + text;
    }
    std::string in_path = t.write("in.txt", inputs);
    std::string script = t.write("oracle.py", R"PY(
import json, sys
data = open(sys.argv[1], 'rb').read()
out = sys.stdout.buffer
i = 0
while i < len(data):
    nl = data.index(b'\n', i)
    n = int(data[i:nl]); text = data[nl + 1:nl + 1 + n]; i = nl + 1 + n
    v = json.loads(text.decode('utf-8'))
    for s in (json.dumps(v, ensure_ascii=False, separators=(',', ':')), json.dumps(v, ensure_ascii=False, indent=2)):
        b = s.encode('utf-8')
        out.write(str(len(b)).encode() + b'\n' + b)
)PY");
    // The temporary folder is the working folder; if the script exits with a nonzero code (a text
    // python cannot load, say), its stderr becomes the failure message.
    auto r = testing::run_program(python, {script, in_path}, t.path(), Env::from_process());
    ASSERT_EQ(r.code, 0) << r.err;
    size_t pos = 0;
    for (size_t k = 0; k < mine.size(); ++k) {
        size_t nl = r.out.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        // The same framing is read back; k / 2 is the document and k % 2 the style.
        size_t n = std::stoul(r.out.substr(pos, nl - pos));
        std::string theirs = r.out.substr(nl + 1, n);
        pos = nl + 1 + n;
        EXPECT_EQ(mine[k], theirs) << "document " << k / 2 << (k % 2 ? " (pretty)" : " (compact)");
    }
    // python3 must have written no records beyond those compared.
    EXPECT_EQ(pos, r.out.size());
}

}  // namespace
}  // namespace quarn::json
