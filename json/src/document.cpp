// The document reader: a parser for the happy path only. It must accept exactly the texts parse()
// accepts and build the same tree; at the first thing it does not like it gives up, and
// parse_document() runs parse() over the text for the error, so error texts, positions and the order
// in which errors are found have one source.
#include "json/src/document.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/text.hpp"
#include "json/src/scan.hpp"

namespace quarn::json {

namespace {

// A size that does not fit the node's 32-bit field.
struct Wide {
    const void* data;
    size_t size;
};

// A float's value; its lexeme's bytes follow the record.
struct FloatRecord {
    double value;
    size_t size;
};

const char* lexeme_of(const FloatRecord* f) {
    return reinterpret_cast<const char*>(f + 1);
}

}  // namespace

// Makes nodes and owns the memory they live in until a Document takes it: a bump allocator over
// blocks that double in size, so a large document costs a handful of allocations.
class NodeBuilder {
  public:
    // cargo metadata needs about twice its text's size in nodes and strings: the first block takes
    // most of that, the second the rest.
    NodeBuilder(size_t text_size, uint64_t inline_limit)
        : next_block_(std::max<size_t>(text_size + text_size / 2, 4096)), inline_limit_(inline_limit) {}

    static Node null() { return scalar(Node::Kind::Null); }
    static Node boolean(bool b) {
        Node n = scalar(Node::Kind::Bool);
        n.b_ = b;
        return n;
    }
    static Node u64(uint64_t u) {
        Node n = scalar(Node::Kind::U64);
        n.u_ = u;
        return n;
    }
    // Only for a negative number, as parse() keeps the others as unsigned.
    static Node i64(int64_t i) {
        Node n = scalar(Node::Kind::I64);
        n.i_ = i;
        return n;
    }

    Node string(const char* data, size_t size) {
        char* copy = static_cast<char*>(bytes(size));
        if (size) std::memcpy(copy, data, size);
        return sized(Node::Kind::String, copy, size);
    }

    Node float_node(double value, const char* lexeme, size_t size) {
        auto* f = static_cast<FloatRecord*>(aligned(sizeof(FloatRecord) + size));
        f->value = value;
        f->size = size;
        std::memcpy(f + 1, lexeme, size);
        Node n = scalar(Node::Kind::F64);
        n.p_ = f;
        return n;
    }

    // Containers are copied, at their final size, from the reader's stacks.
    Node array(const Node* items, size_t count) {
        return sized(Node::Kind::Sequence, copy_out(items, count), count);
    }
    Node object(const NodeMember* members, size_t count) {
        return sized(Node::Kind::Map, copy_out(members, count), count);
    }

    Document finish(const Node& root) {
        auto* r = static_cast<Node*>(aligned(sizeof(Node)));
        *r = root;
        return Document(std::move(blocks_), r);
    }

    // The tree of a value parse() accepted.
    Node from_value(const Value& v) {
        switch (v.kind()) {
            case Value::Kind::Null:
                return null();
            case Value::Kind::Bool:
                return boolean(*v.as_bool());
            case Value::Kind::U64:
                return u64(*v.as_u64());
            case Value::Kind::I64:
                return i64(*v.as_i64());
            case Value::Kind::F64: {
                std::string_view lexeme = v.float_value().lexeme.view();
                return float_node(v.float_value().value, lexeme.data(), lexeme.size());
            }
            case Value::Kind::String:
                return string(v.as_string()->data(), v.as_string()->size());
            case Value::Kind::Sequence: {
                std::vector<Node> items;
                for (const Value& e : *v.as_array()) items.push_back(from_value(e));
                return array(items.data(), items.size());
            }
            case Value::Kind::Map: {
                std::vector<NodeMember> members;
                for (const Member& m : *v.as_object())
                    members.push_back({string(m.key.data(), m.key.size()), from_value(m.value)});
                return object(members.data(), members.size());
            }
        }
        return null();
    }

  private:
    static Node scalar(Node::Kind k) {
        Node n;
        n.u_ = 0;
        n.n_ = 0;
        n.k_ = k;
        n.wide_ = false;
        return n;
    }

    Node sized(Node::Kind k, const void* data, size_t size) {
        Node n = scalar(k);
        if (size <= inline_limit_) {
            n.p_ = data;
            n.n_ = static_cast<uint32_t>(size);
        } else {
            n.p_ = new (aligned(sizeof(Wide))) Wide{data, size};
            n.wide_ = true;
        }
        return n;
    }

    template <class T>
    const T* copy_out(const T* from, size_t count) {
        if (count == 0) return nullptr;
        auto* to = static_cast<T*>(aligned(count * sizeof(T)));
        std::memcpy(static_cast<void*>(to), from, count * sizeof(T));
        return to;
    }

    void* bytes(size_t size) {
        if (static_cast<size_t>(end_ - cur_) < size) grow(size);
        void* p = cur_;
        cur_ += size;
        return p;
    }

    // Eight bytes is the strictest alignment of anything stored here.
    void* aligned(size_t size) {
        const size_t pad = (8 - (reinterpret_cast<uintptr_t>(cur_) & 7)) & 7;
        if (static_cast<size_t>(end_ - cur_) < pad + size)
            grow(size);
        else
            cur_ += pad;
        void* p = cur_;
        cur_ += size;
        return p;
    }

    void grow(size_t at_least) {
        size_t size = std::max(next_block_, at_least);
        next_block_ = size * 2;
        // Fresh blocks come from operator new[], whose storage is aligned for any scalar type.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        cur_ = blocks_.back().get();
        end_ = cur_ + size;
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    size_t next_block_;
    uint64_t inline_limit_;
};

namespace {

struct GiveUp {};

[[noreturn]] void give_up() {
    throw GiveUp{};
}

using scan::is_digit;

std::string_view key_of(const NodeMember& m) {
    return *m.key.as_string();
}

// Objects up to this size look for a repeated name pair by pair, larger ones through a hash table.
// Measured on cargo metadata (objects of 10 to 20 members), limits of 8, 16 and 32 cost the same
// within noise: a pair comparison mostly ends at the lengths, and a short name hashes fast.
constexpr size_t kPairwiseMembers = 8;

class FastReader {
  public:
    FastReader(std::string_view text, NodeBuilder& b)
        : p_(text.data()), end_(text.data() + text.size()), b_(b) {}

    Node document() {
        Node root = value();
        skip_ws();
        if (p_ != end_) give_up();
        return root;
    }

  private:
    void skip_ws() {
        while (p_ != end_ && static_cast<unsigned char>(*p_) <= ' ') {
            char c = *p_;
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            ++p_;
        }
    }

    // The next non-white byte, which must exist.
    char next() {
        skip_ws();
        if (p_ == end_) give_up();
        return *p_;
    }

    void literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            give_up();
        p_ += word.size();
    }

    Node value() {
        switch (next()) {
            case '"':
                ++p_;
                return string();
            case '[':
                return array();
            case '{':
                return object();
            case 't':
                literal("true");
                return NodeBuilder::boolean(true);
            case 'f':
                literal("false");
                return NodeBuilder::boolean(false);
            case 'n':
                literal("null");
                return NodeBuilder::null();
            default:
                return number();
        }
    }

    void enter() {
        if (++depth_ > kMaxDepth) give_up();
        ++p_;
    }

    Node array() {
        enter();
        const size_t base = items_.size();
        if (next() == ']') {
            ++p_;
        } else {
            for (;;) {
                Node v = value();
                items_.push_back(v);
                char c = next();
                ++p_;
                if (c == ']') break;
                if (c != ',') give_up();
            }
        }
        --depth_;
        Node n = b_.array(items_.data() + base, items_.size() - base);
        items_.resize(base);
        return n;
    }

    Node object() {
        enter();
        const size_t base = members_.size();
        if (next() == '}') {
            ++p_;
        } else {
            for (;;) {
                if (next() != '"') give_up();
                ++p_;
                Node k = string();
                if (next() != ':') give_up();
                ++p_;
                Node v = value();
                members_.push_back({k, v});
                char c = next();
                ++p_;
                if (c == '}') break;
                if (c != ',') give_up();
            }
        }
        --depth_;
        const NodeMember* first = members_.data() + base;
        const size_t count = members_.size() - base;
        Node n = repeats(first, count) ? without_repeats(base) : b_.object(first, count);
        members_.resize(base);
        return n;
    }

    bool repeats(const NodeMember* m, size_t count) {
        if (count <= kPairwiseMembers) {
            for (size_t i = 1; i < count; ++i)
                for (size_t j = 0; j < i; ++j)
                    if (key_of(m[i]) == key_of(m[j])) return true;
            return false;
        }
        // Open addressing over member indexes (0 is a free slot), at most half full.
        const size_t size = std::bit_ceil(count * 2);
        table_.assign(size, 0);
        for (size_t i = 0; i < count; ++i) {
            std::string_view key = key_of(m[i]);
            for (size_t slot = std::hash<std::string_view>()(key) & (size - 1);;
                 slot = (slot + 1) & (size - 1)) {
                if (table_[slot] == 0) {
                    table_[slot] = i + 1;
                    break;
                }
                if (key_of(m[table_[slot] - 1]) == key) return true;
            }
        }
        return false;
    }

    // As parse() keeps a repeated name: in its first place, with the last value.
    Node without_repeats(size_t base) {
        std::vector<NodeMember> kept;
        std::unordered_map<std::string_view, size_t> place;
        for (size_t i = base; i < members_.size(); ++i) {
            auto [at, added] = place.try_emplace(key_of(members_[i]), kept.size());
            if (added)
                kept.push_back(members_[i]);
            else
                kept[at->second].value = members_[i].value;
        }
        return b_.object(kept.data(), kept.size());
    }

    // After the opening quote.
    Node string() {
        const char* start = p_;
        for (;;) {
            skip_plain();
            if (p_ == end_) give_up();
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                Node n = b_.string(start, static_cast<size_t>(p_ - start));
                ++p_;
                return n;
            }
            if (c == '\\') return escaped_string(start);
            if (c < 0x20) give_up();
            utf8_sequence();
        }
    }

    void skip_plain() { p_ = scan::skip_plain(p_, end_); }

    // At a byte above 0x7F: one well-formed sequence, as parse() takes it.
    void utf8_sequence() {
        int len = utf8_sequence_length(std::string_view(p_, static_cast<size_t>(end_ - p_)), 0);
        if (len < 0) give_up();
        p_ += len;
    }

    // The rest of a string that has escapes, decoded into the scratch buffer first.
    Node escaped_string(const char* start) {
        scratch_.assign(start, p_);
        for (;;) {
            // At a backslash.
            ++p_;
            if (p_ == end_) give_up();
            switch (*p_++) {
                case '"':
                    scratch_ += '"';
                    break;
                case '\\':
                    scratch_ += '\\';
                    break;
                case '/':
                    scratch_ += '/';
                    break;
                case 'b':
                    scratch_ += '\b';
                    break;
                case 'f':
                    scratch_ += '\f';
                    break;
                case 'n':
                    scratch_ += '\n';
                    break;
                case 'r':
                    scratch_ += '\r';
                    break;
                case 't':
                    scratch_ += '\t';
                    break;
                case 'u':
                    append_utf8(scratch_, hex_escape());
                    break;
                default:
                    give_up();
            }
            const char* run = p_;
            for (;;) {
                skip_plain();
                if (p_ == end_) give_up();
                auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\') break;
                if (c < 0x20) give_up();
                utf8_sequence();
            }
            scratch_.append(run, p_);
            if (*p_ == '"') {
                ++p_;
                return b_.string(scratch_.data(), scratch_.size());
            }
        }
    }

    char32_t hex4() {
        if (end_ - p_ < 4) give_up();
        char32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            auto h = hex_digit(*p_++);
            if (!h) give_up();
            v = (v << 4) | *h;
        }
        return v;
    }

    // After "\u": a scalar value; a surrogate only as a high one followed by an escaped low one.
    char32_t hex_escape() {
        char32_t c1 = hex4();
        if (c1 >= 0xDC00 && c1 <= 0xDFFF) give_up();
        if (c1 < 0xD800 || c1 > 0xDBFF) return c1;
        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') give_up();
        p_ += 2;
        char32_t c2 = hex4();
        if (c2 < 0xDC00 || c2 > 0xDFFF) give_up();
        return (((c1 - 0xD800) << 10) | (c2 - 0xDC00)) + 0x10000;
    }

    Node number() {
        const char* start = p_;
        bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) give_up();
        char c = *p_++;
        uint64_t significand = 0;
        bool is_float = false;  // also an integer beyond the 64-bit ranges
        if (c == '0') {
            if (p_ != end_ && is_digit(*p_)) give_up();
        } else if (c >= '1' && c <= '9') {
            significand = static_cast<uint64_t>(c - '0');
            while (p_ != end_ && is_digit(*p_)) {
                auto digit = static_cast<uint64_t>(*p_ - '0');
                if (significand > (UINT64_MAX - digit) / 10)
                    is_float = true;
                else
                    significand = significand * 10 + digit;
                ++p_;
            }
        } else {
            give_up();
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            const char* digits = p_;
            while (p_ != end_ && is_digit(*p_)) ++p_;
            if (p_ == digits) give_up();
            is_float = true;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* digits = p_;
            while (p_ != end_ && is_digit(*p_)) ++p_;
            if (p_ == digits) give_up();
            is_float = true;
        }
        if (!is_float) {
            if (!negative) return NodeBuilder::u64(significand);
            // -0 is a float; a magnitude beyond 2^63 does not fit.
            if (significand != 0 && significand <= (uint64_t(1) << 63))
                return NodeBuilder::i64(
                    significand == (uint64_t(1) << 63) ? INT64_MIN : -static_cast<int64_t>(significand));
        }
        double d = 0;
        auto [end, ec] = std::from_chars(start, p_, d);
        (void)end;
        if (ec == std::errc::result_out_of_range) {
            // Too small becomes zero (or the nearest subnormal); too large is an error.
            d = std::strtod(std::string(start, p_).c_str(), nullptr);
            if (std::isinf(d)) give_up();
        }
        return b_.float_node(d, start, static_cast<size_t>(p_ - start));
    }

    const char* p_;
    const char* end_;
    NodeBuilder& b_;
    int depth_ = 0;
    // The elements and members of the containers still open, innermost last.
    std::vector<Node> items_;
    std::vector<NodeMember> members_;
    std::vector<size_t> table_;
    std::string scratch_;
};

}  // namespace

std::optional<bool> Node::as_bool() const {
    if (k_ == Kind::Bool) return b_;
    return std::nullopt;
}

std::optional<uint64_t> Node::as_u64() const {
    if (k_ == Kind::U64) return u_;
    return std::nullopt;
}

std::optional<int64_t> Node::as_i64() const {
    if (k_ == Kind::U64 && u_ <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u_);
    if (k_ == Kind::I64) return i_;
    return std::nullopt;
}

std::optional<double> Node::as_f64() const {
    switch (k_) {
        case Kind::U64:
            return static_cast<double>(u_);
        case Kind::I64:
            return static_cast<double>(i_);
        case Kind::F64:
            return static_cast<const FloatRecord*>(p_)->value;
        default:
            return std::nullopt;
    }
}

std::optional<std::string_view> Node::as_string() const {
    if (k_ != Kind::String) return std::nullopt;
    if (wide_) {
        const auto* w = static_cast<const Wide*>(p_);
        return std::string_view(static_cast<const char*>(w->data), w->size);
    }
    return std::string_view(static_cast<const char*>(p_), n_);
}

std::string_view Node::float_lexeme() const {
    if (k_ != Kind::F64) return {};
    const auto* f = static_cast<const FloatRecord*>(p_);
    return {lexeme_of(f), f->size};
}

std::span<const Node> Node::items() const {
    if (k_ != Kind::Sequence) return {};
    if (wide_) {
        const auto* w = static_cast<const Wide*>(p_);
        return {static_cast<const Node*>(w->data), w->size};
    }
    return {static_cast<const Node*>(p_), n_};
}

std::span<const NodeMember> Node::members() const {
    if (k_ != Kind::Map) return {};
    if (wide_) {
        const auto* w = static_cast<const Wide*>(p_);
        return {static_cast<const NodeMember*>(w->data), w->size};
    }
    return {static_cast<const NodeMember*>(p_), n_};
}

const Node* Node::find(std::string_view key) const {
    for (const NodeMember& m : members())
        if (m.name() == key) return &m.value;
    return nullptr;
}

Value Node::to_value() const {
    switch (k_) {
        case Kind::Null:
            return Value();
        case Kind::Bool:
            return Value::boolean(b_);
        case Kind::U64:
            return Value::u64(u_);
        case Kind::I64:
            return Value::i64(i_);
        case Kind::F64:
            return Value::f64_lexeme(*as_f64(), float_lexeme());
        case Kind::String:
            return Value(*as_string());
        case Kind::Sequence: {
            Array a;
            a.reserve(items().size());
            for (const Node& e : items()) a.push_back(e.to_value());
            return Value(std::move(a));
        }
        case Kind::Map: {
            Object o;
            o.reserve(members().size());
            for (const NodeMember& m : members()) o.push_back(Member{Text(m.name()), m.value.to_value()});
            return Value(std::move(o));
        }
    }
    return Value();
}

namespace detail {
std::optional<Document> read_document(std::string_view text, uint64_t inline_limit) {
    NodeBuilder b(text.size(), inline_limit);
    try {
        Node root = FastReader(text, b).document();
        return b.finish(root);
    } catch (const GiveUp&) {
        return std::nullopt;
    }
}
}  // namespace detail

Result<Document, Error> parse_document(std::string_view text) {
    if (auto d = detail::read_document(text)) return std::move(*d);
    auto v = parse(text);
    if (!v) return Err{v.error()};
    // Only a disagreement between the two readers lands here, which the tests and the fuzz target
    // look for; the document is still right, built from parse()'s tree.
    NodeBuilder b(text.size(), UINT32_MAX);
    Node root = b.from_value(*v);
    return b.finish(root);
}

std::string to_compact(const Node& n) {
    std::string out;
    Writer(out).value(n);
    return out;
}

std::string to_pretty(const Node& n) {
    std::string out;
    Writer(out, Writer::Style::Pretty).value(n);
    return out;
}

}  // namespace quarn::json
