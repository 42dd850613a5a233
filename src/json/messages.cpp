// Message texts of the JSON readers and the descriptions of values found.
#include "messages.h"

#include "../text.h"

#include <cstdio>

#include "writer.h"

namespace vorns_core::json::msg {

ReadError custom(std::string_view message) { return ReadError{std::string(message), {}}; }

ReadError invalid_type(std::string_view unexpected, std::string_view expected) {
    std::string m = "invalid type: ";
    m += unexpected;
    m += ", expected ";
    m += expected;
    return ReadError{std::move(m), {}};
}

ReadError invalid_value(std::string_view unexpected, std::string_view expected) {
    std::string m = "invalid value: ";
    m += unexpected;
    m += ", expected ";
    m += expected;
    return ReadError{std::move(m), {}};
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
    std::string m = "invalid length ";
    m += std::to_string(length);
    m += ", expected ";
    m += expected;
    return ReadError{std::move(m), {}};
}

ReadError missing_field(std::string_view key) {
    std::string m = "missing field `";
    m += key;
    m += '`';
    return ReadError{std::move(m), {}};
}

ReadError duplicate_field(std::string_view key) {
    std::string m = "duplicate field `";
    m += key;
    m += '`';
    return ReadError{std::move(m), {}};
}

ReadError unknown_variant(std::string_view word, std::span<const std::string_view> expected) {
    std::string m = "unknown variant `";
    m += word;
    m += "`, expected ";
    m += one_of(expected);
    return ReadError{std::move(m), {}};
}

std::string elements_in_sequence(std::size_t count) {
    if (count == 1) return "1 element in sequence";
    return std::to_string(count) + " elements in sequence";
}

std::string one_of(std::span<const std::string_view> words) {
    std::string out;
    auto quoted = [&](std::string_view w) {
        out += '`';
        out += w;
        out += '`';
    };
    if (words.size() == 1) {
        quoted(words[0]);
    } else if (words.size() == 2) {
        quoted(words[0]);
        out += " or ";
        quoted(words[1]);
    } else {
        out += "one of ";
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i) out += ", ";
            quoted(words[i]);
        }
    }
    return out;
}

std::string describe_bool(bool b) { return b ? "boolean `true`" : "boolean `false`"; }

std::string describe_unsigned(std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; }

std::string describe_signed(std::int64_t i) { return "integer `" + std::to_string(i) + "`"; }

std::string describe_float(double f) {
    std::string out = "floating point `";
    append_float(out, f);
    out += '`';
    return out;
}

std::string describe_string(std::string_view s) { return "string " + text::debug_quoted(s); }

}  // namespace vorns_core::json::msg
