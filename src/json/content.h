// A JSON value held whole in memory exactly as the reader produced it: the
// number kinds the reader told apart (unsigned, negative, float), arrays in
// input order, and objects as member lists in input order with repeated keys
// kept. Transform objects are buffered in this form before their record is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "result.h"
#include "words.h"

namespace vorns_core::json {

struct Content;
struct Member;
using Seq = std::vector<Content>;
using Map = std::vector<Member>;

struct Content {
    // null; boolean; an integer without sign that fits 64 bits; a negative
    // integer that fits signed 64 bits (-0 is a float); any other number;
    // string; array; object.
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Seq, Map>
        v;

    bool is_null() const { return v.index() == 0; }
    bool is_number() const { return v.index() >= 2 && v.index() <= 4; }
    const bool* as_bool() const { return std::get_if<bool>(&v); }
    const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&v); }
    const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&v); }
    const std::string* as_string() const { return std::get_if<std::string>(&v); }
    std::string* as_string() { return std::get_if<std::string>(&v); }
    Seq* as_seq() { return std::get_if<Seq>(&v); }
    const Seq* as_seq() const { return std::get_if<Seq>(&v); }
    Map* as_map() { return std::get_if<Map>(&v); }
    const Map* as_map() const { return std::get_if<Map>(&v); }

    // Any number as the nearest 64-bit float; call only when is_number().
    double number() const;

    bool operator==(const Content&) const;
};

struct Member {
    std::string key;
    Content value;

    bool operator==(const Member&) const = default;
};

inline bool Content::operator==(const Content& o) const { return v == o.v; }

// How type errors name a value found: "null", "boolean `true`", "integer `-1`",
// "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe(const Content& value);

// An enumerated value held as a string naming a word, or as an object with
// exactly one member whose key names the word and whose value is null or an
// empty object. Returns the word's index.
ReadResult<std::size_t> read_word(const Content& value, const WordTable& table);

}  // namespace vorns_core::json
