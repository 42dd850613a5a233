// The JSON reader of the pipeline documents: a recursive-descent reader over
// the whole text with a byte cursor. Only space, tab, line feed and carriage
// return are whitespace; numbers are read correctly rounded; arrays and objects
// read as values draw on a nesting budget (128 by default: 127 levels pass).
// Values of unknown keys are skipped by a loop that neither recurses nor counts.
//
// Positions follow one rule: the column counts the bytes of the line up to
// and including the character where the reader stands. A fault found at a
// character stands at that character; an error raised without a position
// (a typed reader's error) takes the position of the next unread character
// when it leaves the value that was being read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "content.h"
#include "messages.h"
#include "result.h"
#include "words.h"

namespace vorns_core::json {

class Reader {
public:
    explicit Reader(std::string_view text, std::size_t depth_budget = 128)
        : text_(text), depth_(depth_budget) {}

    // Only whitespace may follow: "trailing characters" otherwise.
    ReadStatus end();

    // A whole value, buffered.
    ReadResult<Content> read_content();
    // A well-formed value of any form and any depth, not kept.
    ReadStatus skip_value();

    // Typed values read straight from the text.
    ReadResult<double> read_f64();
    ReadResult<bool> read_bool();
    // True (and the null consumed) when the next value is null.
    ReadResult<bool> take_null();
    // An enumerated value: its word as a string, or a one-key object whose key
    // is the word and whose value is null. Returns the word's index.
    ReadResult<std::size_t> read_word(const WordTable& table);

    // --- Building blocks of the typed readers ---

    // Skips whitespace and returns the next byte without taking it.
    std::optional<char> peek_ws();
    void eat() { ++pos_; }

    // Takes one nesting level at a peeked '[' or '{' and consumes it.
    ReadStatus enter();
    void leave() { ++depth_; }

    // Object members: false at the closing brace (left unread), otherwise the
    // key (decoded) with the reader before its colon.
    ReadResult<bool> next_key(bool& first, std::string& key);
    ReadStatus colon();
    // Array elements: false at the closing bracket (left unread).
    ReadResult<bool> has_next(bool& first);
    // Consume the closing bracket or brace (close) of a container being left.
    ReadStatus end_container(char close);

    // After an opening quote: the decoded string up to its closing quote.
    ReadResult<std::string> parse_string();
    // A string value matched by lookup (which may fail with an unpositioned
    // error); anything else is a type error naming "variant identifier".
    template <class Lookup>
    auto read_identifier(Lookup&& lookup) -> decltype(lookup(std::string_view{}));

    // The type error for the value that starts at the peeked byte, naming
    // expected; scalars are read to describe them, containers are not.
    ReadError invalid_type_here(std::string_view expected);

    // Reads an array or object as a value: the body of the matching form runs
    // between the brackets (a form given as nullptr is a type error naming
    // expected, as is any scalar); unpositioned errors are placed on the way out.
    template <class SeqBody, class MapBody>
    ReadStatus container(std::string_view expected, SeqBody&& seq_body, MapBody&& map_body);

    // Errors at the character just consumed, at the character peeked, or
    // (for an unpositioned error) where the reader stands now.
    ReadError error_at_last(std::string_view message) const;
    ReadError error_at_peek(std::string_view message) const;
    ReadError place(ReadError err) const;

    std::size_t offset() const { return pos_; }

private:
    Position position_of(std::size_t index) const;
    bool at_end() const { return pos_ >= text_.size(); }
    char cur() const { return text_[pos_]; }

    // The literal null, true or false whose first letter is at the cursor.
    ReadStatus parse_literal();
    // Scans the number at the cursor ('-' or a digit): whether it is an
    // integer (no fraction, no exponent). A number cut short by the end of
    // the text fails with eof.
    ReadResult<bool> scan_number(std::string_view eof);
    // The number at the cursor: an unsigned or negative integer where it
    // fits, otherwise the nearest 64-bit float.
    ReadResult<Content> parse_number();
    ReadStatus parse_escape(std::string& out);
    ReadResult<std::uint32_t> decode_hex4();
    ReadStatus ignore_string();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_;
};

template <class Lookup>
auto Reader::read_identifier(Lookup&& lookup) -> decltype(lookup(std::string_view{})) {
    auto c = peek_ws();
    if (!c) return error_at_peek(msg::kEofValue);
    if (*c != '"') return invalid_type_here(msg::kVariantIdentifier);
    eat();
    auto s = parse_string();
    if (!s.ok()) return std::move(s).error();
    auto r = lookup(std::string_view(*s));
    if (!r.ok()) return place(std::move(r).error());
    return r;
}

template <class SeqBody, class MapBody>
ReadStatus Reader::container(std::string_view expected, SeqBody&& seq_body, MapBody&& map_body) {
    auto c = peek_ws();
    if (!c) return error_at_peek(msg::kEofValue);
    ReadStatus st;
    constexpr bool has_seq = !std::is_same_v<std::decay_t<SeqBody>, std::nullptr_t>;
    constexpr bool has_map = !std::is_same_v<std::decay_t<MapBody>, std::nullptr_t>;
    const bool seq = *c == '[' && has_seq;
    if (seq || (*c == '{' && has_map)) {
        if (auto e = enter(); !e.ok()) return e;
        if (seq) {
            if constexpr (has_seq) st = seq_body();
        } else {
            if constexpr (has_map) st = map_body();
        }
        leave();
        // The closing bracket is taken even after a failure, so the error's
        // position lies past the container.
        auto closed = end_container(seq ? ']' : '}');
        if (st.ok() && !closed.ok()) st = std::move(closed);
    } else {
        st = invalid_type_here(expected);
    }
    if (!st.ok()) return place(std::move(st).error());
    return {};
}

}  // namespace vorns_core::json
