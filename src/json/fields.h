// Structs described by a table of fields (key, member, value form, required),
// read by one reader and written by one writer. A struct is read from an
// object of its keys (unknown keys skipped with their values, a repeated key
// refused as soon as it is read, required keys checked after the last member
// in field order) or from an array of its values in field order that may end
// after the last required field. Written, it is an object of every key in
// field order. Required fields come first: every table is checked for that
// when it is compiled.
//
// The reader walks the text itself (TextStruct) or a value buffered whole
// (BufferedStruct). They differ only where the text has a say: the text's
// own syntax errors and positions, and an array with values past the last
// field, which in the text fails as "trailing characters" and buffered as an
// invalid length.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "content.h"
#include "messages.h"
#include "reader.h"
#include "result.h"
#include "writer.h"

namespace vorns_core::json {

inline constexpr bool kRequired = true;

// One line of a struct's table. A field that is not required keeps the
// member's own initializer when its key is absent. How the value is read and
// written is the business of the form: read_as(form, source, member) and
// write_as(form, member, out), found beside the form's type.
template <class R, class T, class Form>
struct Field {
    using type = T;
    std::string_view key;
    T R::*member;
    Form form;
    bool required = false;
};

// A value form of the text given by its two functions.
template <class T>
struct Codec {
    ReadStatus (*read)(Reader&, T&);
    void (*write)(const T&, std::string&);
};

template <class T>
ReadStatus read_as(const Codec<T>& form, Reader& reader, T& out) {
    return form.read(reader, out);
}

template <class T>
void write_as(const Codec<T>& form, const T& value, std::string& out) {
    form.write(value, out);
}

namespace codec {

// A value form built from a reader that returns the value and a writer.
template <class T, ReadResult<T> (*Read)(Reader&)>
ReadStatus read_into(Reader& reader, T& out) {
    auto v = Read(reader);
    if (!v.ok()) return std::move(v).error();
    out = std::move(*v);
    return {};
}

// null for none, otherwise the form C.
template <class T, const Codec<T>& C>
ReadStatus read_optional(Reader& reader, std::optional<T>& out) {
    auto null = reader.take_null();
    if (!null.ok()) return std::move(null).error();
    if (*null) {
        out.reset();
        return {};
    }
    T value{};
    if (auto s = C.read(reader, value); !s.ok()) return s;
    out = std::move(value);
    return {};
}

template <class T, const Codec<T>& C>
void write_optional(const std::optional<T>& value, std::string& out) {
    if (value) C.write(*value, out);
    else out += "null";
}

template <class E, const WordTable& Words>
ReadStatus read_word(Reader& reader, E& out) {
    auto index = reader.read_word(Words);
    if (!index.ok()) return std::move(index).error();
    out = static_cast<E>(*index);
    return {};
}

template <class E, const WordTable& Words>
void write_word(const E& value, std::string& out) {
    append_string(out, Words.words[static_cast<std::size_t>(value)]);
}

inline ReadResult<double> read_f64(Reader& reader) { return reader.read_f64(); }
inline ReadResult<bool> read_bool(Reader& reader) { return reader.read_bool(); }
inline void write_f64(const double& v, std::string& out) { append_float(out, v); }
inline void write_bool(const bool& b, std::string& out) { append_bool(out, b); }

}  // namespace codec

// Any JSON number, as a 64-bit float; true or false.
inline constexpr Codec<double> kNumber{codec::read_into<double, codec::read_f64>,
                                       codec::write_f64};
inline constexpr Codec<bool> kBoolean{codec::read_into<bool, codec::read_bool>,
                                      codec::write_bool};
// null (none), or the form C.
template <class T, const Codec<T>& C>
inline constexpr Codec<std::optional<T>> kOptional{codec::read_optional<T, C>,
                                                   codec::write_optional<T, C>};
// An enumerated value: read as Reader::read_word reads it, written as its word.
template <class E, const WordTable& Words>
inline constexpr Codec<E> kWord{codec::read_word<E, Words>, codec::write_word<E, Words>};

// --- The table at compile time ---

template <class Fields>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<Fields>>;

template <class Fields>
constexpr auto keys_of(const Fields& fields) {
    return std::apply(
        [](const auto&... f) {
            return std::array<std::string_view, sizeof...(f)>{f.key...};
        },
        fields);
}

template <class Fields>
constexpr auto required_of(const Fields& fields) {
    return std::apply(
        [](const auto&... f) { return std::array<bool, sizeof...(f)>{f.required...}; }, fields);
}

// No required field after one that is not.
template <class Fields>
constexpr bool required_first(const Fields& fields) {
    bool optional_seen = false;
    for (bool r : required_of(fields)) {
        if (r && optional_seen) return false;
        if (!r) optional_seen = true;
    }
    return true;
}

// A struct's table: its fields in declaration order. A required field after
// one with a default stops the build.
template <class... F>
consteval std::tuple<F...> table(F... fields) {
    std::tuple<F...> t{fields...};
    if (!required_first(t)) throw "a required field follows a field with a default";
    return t;
}

// The index of the field with this key, or the field count.
template <class Fields>
std::size_t index_of(const Fields& fields, std::string_view key) {
    return std::apply(
        [&](const auto&... f) {
            std::size_t i = 0;
            ((f.key == key ? true : (++i, false)) || ...);
            return i;
        },
        fields);
}

// Runs op on field i of the table.
template <class Fields, class Op>
ReadStatus with_field(const Fields& fields, std::size_t i, Op&& op) {
    return std::apply(
        [&](const auto&... f) {
            ReadStatus st;
            std::size_t k = 0;
            ((k++ == i ? (st = op(f), true) : false) || ...);
            return st;
        },
        fields);
}

// --- The two sources of members and elements ---

// A struct in the text, read where the reader stands.
class TextStruct {
public:
    explicit TextStruct(Reader& reader) : reader_(reader) {}

    template <class SeqBody, class MapBody>
    ReadStatus container(std::string_view name, SeqBody&& seq_body, MapBody&& map_body) {
        return reader_.container(name, seq_body, map_body);
    }
    // The next member's key, or none at the closing brace.
    ReadResult<std::optional<std::string_view>> next_key() {
        auto more = reader_.next_key(first_, key_);
        if (!more.ok()) return std::move(more).error();
        if (!*more) return std::optional<std::string_view>{};
        return std::optional<std::string_view>{key_};
    }
    // From a member's key to its value.
    ReadStatus to_value() { return reader_.colon(); }
    ReadStatus skip_value() { return reader_.skip_value(); }
    // False at the closing bracket.
    ReadResult<bool> next_element() { return reader_.has_next(first_); }
    Reader& value() { return reader_; }

private:
    Reader& reader_;
    bool first_ = true;
    std::string key_;
};

// A struct buffered whole: its values are moved out as they are read.
class BufferedStruct {
public:
    explicit BufferedStruct(Content& content) : content_(content) {}

    template <class SeqBody, class MapBody>
    ReadStatus container(std::string_view name, SeqBody&& seq_body, MapBody&& map_body) {
        if ((map_ = content_.as_map())) return map_body();
        if ((seq_ = content_.as_seq())) {
            if (auto s = seq_body(); !s.ok()) return s;
            // Values past the last field are judged only after every field
            // has been read; they are never read themselves.
            if (seq_->size() > next_)
                return msg::invalid_length(seq_->size(), msg::elements_in_sequence(next_));
            return {};
        }
        return msg::invalid_type(describe(content_), name);
    }
    ReadResult<std::optional<std::string_view>> next_key() {
        if (next_ == map_->size()) return std::optional<std::string_view>{};
        Member& m = (*map_)[next_++];
        value_ = &m.value;
        return std::optional<std::string_view>{m.key};
    }
    ReadStatus to_value() { return {}; }
    ReadStatus skip_value() { return {}; }
    ReadResult<bool> next_element() {
        if (next_ == seq_->size()) return false;
        value_ = &(*seq_)[next_++];
        return true;
    }
    Content& value() { return *value_; }

private:
    Content& content_;
    Map* map_ = nullptr;
    Seq* seq_ = nullptr;
    std::size_t next_ = 0;
    Content* value_ = nullptr;
};

// --- The reader and the writer ---

// Reads the struct named name (the expected text of its type errors, and with
// " with {N} elements" of a short array) into out, whose members hold their
// defaults.
template <class Source, class R, class Fields>
ReadStatus read_fields(Source& src, std::string_view name, const Fields& fields, R& out) {
    constexpr std::size_t n = kFieldCount<Fields>;
    static_assert(n > 0);
    auto read_field = [&](std::size_t i) {
        return with_field(fields, i, [&](const auto& f) {
            return read_as(f.form, src.value(), out.*f.member);
        });
    };
    auto seq_body = [&]() -> ReadStatus {
        const auto required = required_of(fields);
        for (std::size_t i = 0; i < n; ++i) {
            auto more = src.next_element();
            if (!more.ok()) return std::move(more).error();
            if (!*more) {
                if (!required[i]) return {};
                std::string expected(name);
                expected += " with ";
                expected += std::to_string(n);
                expected += " elements";
                return msg::invalid_length(i, expected);
            }
            if (auto s = read_field(i); !s.ok()) return s;
        }
        return {};
    };
    auto map_body = [&]() -> ReadStatus {
        std::array<bool, n> seen{};
        for (;;) {
            auto key = src.next_key();
            if (!key.ok()) return std::move(key).error();
            if (!*key) break;
            const std::size_t i = index_of(fields, **key);
            if (i < n && seen[i]) return msg::duplicate_field(**key);
            if (auto s = src.to_value(); !s.ok()) return s;
            if (i == n) {
                if (auto s = src.skip_value(); !s.ok()) return s;
                continue;
            }
            seen[i] = true;
            if (auto s = read_field(i); !s.ok()) return s;
        }
        const auto required = required_of(fields);
        for (std::size_t i = 0; i < n; ++i)
            if (required[i] && !seen[i]) return msg::missing_field(keys_of(fields)[i]);
        return {};
    };
    return src.container(name, seq_body, map_body);
}

// A struct of type R read from the text where the reader stands.
template <class R, class Fields>
ReadResult<R> read_struct(Reader& reader, std::string_view name, const Fields& fields) {
    R out{};
    TextStruct src(reader);
    if (auto s = read_fields(src, name, fields, out); !s.ok()) return std::move(s).error();
    return out;
}

// Appends every field as "key":value in field order, each after a comma but
// the first when first is true.
template <class R, class Fields>
void write_fields(const R& in, const Fields& fields, std::string& out, bool first = true) {
    std::apply(
        [&](const auto&... f) {
            auto member = [&](const auto& field) {
                if (!first) out += ',';
                first = false;
                append_string(out, field.key);
                out += ':';
                write_as(field.form, in.*field.member, out);
            };
            (member(f), ...);
        },
        fields);
}

// {"key":value,...} with every field.
template <class R, class Fields>
void write_struct(const R& in, const Fields& fields, std::string& out) {
    out += '{';
    write_fields(in, fields, out);
    out += '}';
}

}  // namespace vorns_core::json
