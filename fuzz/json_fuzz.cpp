// Fuzzes the JSON reader: arbitrary bytes as a generic value and as a record with every member type.
// Besides crashes, hangs and stack exhaustion, it traps on broken invariants: a parsed value writes
// back to text that reads as the same value; an error's position lies inside the input; a record
// read from text equals the one read from the parsed value; the document reader agrees with parse().
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/src/document.hpp"
#include "json/src/json.hpp"
#include "json/src/record.hpp"

namespace fuzz {

using namespace quarn::json;

struct Inner {
    std::string s;
    std::optional<uint32_t> n;
    bool operator==(const Inner&) const = default;
};

const Record<Inner>& json_record(const Inner*) {
    static const Record<Inner> r{"Inner", {required<&Inner::s>("s"), optional<&Inner::n>("n")}};
    return r;
}

struct Outer {
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
    bool b = false;
    std::vector<Inner> list;
    std::map<std::string, Inner> map;
    std::set<std::string> set;
    std::optional<Inner> opt;
    Value any;
    bool operator==(const Outer& o) const {
        // Doubles compare by bits, so that NaN cannot appear and -0 differs from 0.
        return u == o.u && i == o.i && std::memcmp(&f, &o.f, sizeof f) == 0 && b == o.b && list == o.list &&
               map == o.map && set == o.set && opt == o.opt && any == o.any;
    }
};

const Record<Outer>& json_record(const Outer*) {
    static const Record<Outer> r{"Outer",
                                 {
                                     required<&Outer::u>("u"),
                                     optional<&Outer::i>("i"),
                                     optional<&Outer::f>("f"),
                                     optional<&Outer::b>("b"),
                                     optional<&Outer::list>("list"),
                                     optional<&Outer::map>("map"),
                                     optional<&Outer::set>("set"),
                                     optional<&Outer::opt>("opt"),
                                     optional<&Outer::any>("any"),
                                 }};
    return r;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void check_position(const Error& e, std::string_view text) {
    check(e.line >= 1 && e.line <= text.size() + 1 && e.column <= text.size());
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarn::json;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto v = parse(text);
    if (v) {
        std::string compact = to_compact(*v);
        auto again = parse(compact);
        fuzz::check(again && *again == *v && to_compact(*again) == compact);
        auto pretty = parse(to_pretty(*v));
        fuzz::check(pretty && *pretty == *v);
    } else {
        fuzz::check_position(v.error(), text);
    }

    // The document reader: its own parser accepts exactly what parse() accepts and builds the same
    // tree; on failure parse_document() gives parse()'s error; a copy taken out of the document
    // outlives it (AddressSanitizer reports a use after free otherwise).
    {
        std::optional<Value> copied;
        {
            auto own = detail::read_document(text);
            fuzz::check(own.has_value() == v.ok());
            // Every string, array and object beyond one byte or element stored out of line.
            auto wide = detail::read_document(text, 1);
            fuzz::check(wide.has_value() == v.ok());
            if (wide) fuzz::check(to_compact(wide->root()) == to_compact(*v));
            auto d = parse_document(text);
            fuzz::check(d.ok() == v.ok());
            if (d) {
                fuzz::check(to_compact(d->root()) == to_compact(*v) &&
                            to_compact(own->root()) == to_compact(*v));
                copied = d->root().to_value();
            } else {
                fuzz::check(d.error() == v.error());
            }
        }
        if (copied) fuzz::check(*copied == *v && to_compact(*copied) == to_compact(*v));
    }

    auto rec = decode<fuzz::Outer>(text);
    if (!rec) fuzz::check_position(rec.error(), text);
    if (v) {
        auto from_value = decode_value<fuzz::Outer>(*v);
        if (rec) fuzz::check(from_value && *from_value == *rec);
        if (!from_value) fuzz::check(from_value.error().line == 0);
    }
    return 0;
}
