// A parsed text as a compact, read-only tree for reading large documents (cargo metadata) fast.
//
// Every node is 16 bytes and lives, with every string and float lexeme it refers to, in memory the
// Document owns: the tree never points into the text it was read from, so the caller's buffer may go
// away once parse_document() returns. Nothing in the tree can be changed or moved out; to_value()
// copies a node into an ordinary heap Value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/src/json.hpp"

namespace quarn::json {

struct NodeMember;

class Node {
  public:
    // The classes parse() gives: a non-negative integer is U64, a negative one I64, any other number
    // (a fraction, an exponent, -0, an integer beyond the 64-bit ranges) F64 with its lexeme.
    using Kind = Value::Kind;

    Kind kind() const { return k_; }
    bool is_null() const { return k_ == Kind::Null; }
    bool is_bool() const { return k_ == Kind::Bool; }
    bool is_number() const { return k_ == Kind::U64 || k_ == Kind::I64 || k_ == Kind::F64; }
    bool is_string() const { return k_ == Kind::String; }
    bool is_array() const { return k_ == Kind::Sequence; }
    bool is_object() const { return k_ == Kind::Map; }

    // As Value's: the value when the node has that type, none otherwise.
    std::optional<bool> as_bool() const;
    std::optional<uint64_t> as_u64() const;  // only an unsigned integer
    std::optional<int64_t> as_i64() const;   // an integer that fits into int64
    std::optional<double> as_f64() const;    // any number, converted
    // A view into the document.
    std::optional<std::string_view> as_string() const;
    // The text a float was read from (empty for other kinds).
    std::string_view float_lexeme() const;

    // An array's elements, an object's members, in document order; empty for other kinds.
    std::span<const Node> items() const;
    std::span<const NodeMember> members() const;
    // An object's member by name; none for other kinds or an absent name.
    const Node* find(std::string_view key) const;

    // A deep copy on the heap, equal to what parse() gives for the same text.
    Value to_value() const;

  private:
    friend class NodeBuilder;
    // Strings, arrays and objects keep their size in n_ when it fits in 32 bits; a larger one is
    // `wide_` and its payload points at an out-of-line {data, size} record.
    union {
        uint64_t u_;
        int64_t i_;
        bool b_;
        const void* p_;
    };
    uint32_t n_;
    Kind k_;
    bool wide_;
};

// One object member: a string node for the name, then the value.
struct NodeMember {
    Node key;
    Node value;
    std::string_view name() const { return *key.as_string(); }
};

static_assert(sizeof(Node) == 16);
static_assert(sizeof(NodeMember) == 32);

// The tree of one parsed text and the memory it lives in (a few large blocks, freed at once without
// visiting the nodes). Move-only; the nodes stay where they are when the document moves.
class Document {
  public:
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;
    ~Document() = default;

    const Node& root() const { return *root_; }
    const Node& operator*() const { return *root_; }
    const Node* operator->() const { return root_; }

  private:
    friend class NodeBuilder;
    Document(std::vector<std::unique_ptr<char[]>> blocks, const Node* root)
        : blocks_(std::move(blocks)), root_(root) {}
    std::vector<std::unique_ptr<char[]>> blocks_;
    const Node* root_;
};

// Accepts exactly the texts parse() accepts and builds the same tree; a text parse() rejects gives
// parse()'s error (message and position).
Result<Document, Error> parse_document(std::string_view text);

std::string to_compact(const Node& n);
std::string to_pretty(const Node& n);

namespace detail {
// The document reader's own parse, without falling back to parse(): none where it gives up. Sizes
// above `inline_limit` are stored out of line (the default is the 32-bit limit; tests lower it).
// For tests and the fuzz target, which check that it gives up on exactly the texts parse() rejects.
std::optional<Document> read_document(std::string_view text, uint64_t inline_limit = UINT32_MAX);
}  // namespace detail

}  // namespace quarn::json
