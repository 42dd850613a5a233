// The value forms of transform records, read from buffered values: the plain
// forms (number, integer, boolean, pairs, lists), the enumerated words and
// the number-or-list forms. Each takes its value by reference and moves what
// it keeps; every failure is an unpositioned reading error. Written, a value
// takes the form its type gives it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "../json/content.h"
#include "../json/result.h"
#include "../json/writer.h"
#include "records.h"
#include "words.h"

namespace vorns_core::transforms::form {

using json::Content;
using json::ReadStatus;

// How a record field's JSON value is read and written.
enum class Form : std::uint8_t {
    Number,         // any JSON number, as a 64-bit float
    Integer,        // an unsigned integer written without fraction or exponent
    Boolean,        // true or false
    OptInteger,     // null (none), or an integer
    Pair,           // [lo, hi] of numbers
    IntegerPair,    // [lo, hi] of integers
    NumberList,     // an array of numbers
    Fill,           // a number or an array of numbers (num_or_vec)
    OptFill,        // null (none), or a fill (opt_num_or_vec)
    IntegerOrList,  // an integer or an array of integers (usize_or_vec)
    DropoutFill,    // a fill, or a string naming a mode
    Transforms,     // an array of transform objects
    Word,           // an enumerated value
};

ReadStatus read_number(const Content& v, double& out);
ReadStatus read_integer(const Content& v, std::size_t& out);
ReadStatus read_boolean(const Content& v, bool& out);
ReadStatus read_opt_integer(const Content& v, std::optional<std::size_t>& out);
ReadStatus read_pair(const Content& v, Pair& out);
ReadStatus read_integer_pair(const Content& v, SizePair& out);
ReadStatus read_number_list(const Content& v, std::vector<double>& out);
ReadStatus read_transforms(Content& v, TransformList& out);

template <class E>
ReadStatus read_word(const Content& v, E& out) {
    auto index = json::read_word(v, words::kTable<E>);
    if (!index.ok()) return std::move(index).error();
    out = static_cast<E>(*index);
    return {};
}

// Whether a field of type T may be read in form f (checked on every table).
template <class T>
constexpr bool fits(Form f) {
    if constexpr (std::is_same_v<T, double>) return f == Form::Number;
    else if constexpr (std::is_same_v<T, std::size_t>) return f == Form::Integer;
    else if constexpr (std::is_same_v<T, bool>) return f == Form::Boolean;
    else if constexpr (std::is_same_v<T, std::optional<std::size_t>>) return f == Form::OptInteger;
    else if constexpr (std::is_same_v<T, Pair>) return f == Form::Pair;
    else if constexpr (std::is_same_v<T, SizePair>) return f == Form::IntegerPair;
    else if constexpr (std::is_same_v<T, FillList>) return f == Form::NumberList || f == Form::Fill;
    else if constexpr (std::is_same_v<T, std::optional<FillList>>) return f == Form::OptFill;
    else if constexpr (std::is_same_v<T, std::vector<std::size_t>>) return f == Form::IntegerOrList;
    else if constexpr (std::is_same_v<T, DropoutFill>) return f == Form::DropoutFill;
    else if constexpr (std::is_same_v<T, TransformList>) return f == Form::Transforms;
    else if constexpr (std::is_enum_v<T>) return f == Form::Word;
    else return false;
}

// Reads v into out by form f (f fits T). v is consumed where lists or
// transforms can be moved out of it.
template <class T>
ReadStatus read_as(Form f, Content& v, T& out) {
    if constexpr (std::is_same_v<T, double>) return read_number(v, out);
    else if constexpr (std::is_same_v<T, std::size_t>) return read_integer(v, out);
    else if constexpr (std::is_same_v<T, bool>) return read_boolean(v, out);
    else if constexpr (std::is_same_v<T, std::optional<std::size_t>>)
        return read_opt_integer(v, out);
    else if constexpr (std::is_same_v<T, Pair>) return read_pair(v, out);
    else if constexpr (std::is_same_v<T, SizePair>) return read_integer_pair(v, out);
    else if constexpr (std::is_same_v<T, FillList>) {
        if (f == Form::NumberList) return read_number_list(v, out);
        auto r = num_or_vec(v);
        if (!r.ok()) return std::move(r).error();
        out = std::move(*r);
        return {};
    } else if constexpr (std::is_same_v<T, std::optional<FillList>>) {
        auto r = opt_num_or_vec(v);
        if (!r.ok()) return std::move(r).error();
        out = std::move(*r);
        return {};
    } else if constexpr (std::is_same_v<T, std::vector<std::size_t>>) {
        auto r = usize_or_vec(v);
        if (!r.ok()) return std::move(r).error();
        out = std::move(*r);
        return {};
    } else if constexpr (std::is_same_v<T, DropoutFill>) {
        auto r = read_dropout_fill(v);
        if (!r.ok()) return std::move(r).error();
        out = std::move(*r);
        return {};
    } else if constexpr (std::is_same_v<T, TransformList>) {
        return read_transforms(v, out);
    } else {
        static_assert(std::is_enum_v<T>);
        return read_word(v, out);
    }
}

// Appends v as compact JSON: numbers, booleans and words as themselves, none
// as null, pairs and lists as arrays, a dropout fill as its values or its
// mode's name.
template <class T>
void write_as([[maybe_unused]] Form f, const T& v, std::string& out) {
    if constexpr (std::is_same_v<T, double>) {
        json::append_float(out, v);
    } else if constexpr (std::is_same_v<T, std::size_t>) {
        json::append_uint(out, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        json::append_bool(out, v);
    } else if constexpr (std::is_same_v<T, Transform>) {
        v.write_json(out);
    } else if constexpr (std::is_same_v<T, std::optional<std::size_t>> ||
                         std::is_same_v<T, std::optional<FillList>>) {
        if (v) write_as(f, *v, out);
        else out += "null";
    } else if constexpr (std::is_same_v<T, Pair> || std::is_same_v<T, SizePair> ||
                         std::is_same_v<T, FillList> ||
                         std::is_same_v<T, std::vector<std::size_t>> ||
                         std::is_same_v<T, TransformList>) {
        json::append_list(out, v, [&](const auto& element) { write_as(f, element, out); });
    } else if constexpr (std::is_same_v<T, DropoutFill>) {
        if (const auto* values = std::get_if<DropoutFill::Value>(&v.v))
            write_as(f, values->values, out);
        else
            json::append_string(out, std::get<DropoutFill::Mode>(v.v).name);
    } else {
        static_assert(std::is_enum_v<T>);
        json::append_string(out, words::word_of(v));
    }
}

}  // namespace vorns_core::transforms::form
