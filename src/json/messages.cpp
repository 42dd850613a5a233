// Message texts of the JSON readers and the descriptions of values found.
#include "messages.h"

#include "../text.h"

#include <cstdio>
#include <initializer_list>

#include "writer.h"

namespace vorns_core::json::msg {

namespace {

// A message made of its parts, without a position.
ReadError joined(std::initializer_list<std::string_view> parts) {
    std::string m;
    for (std::string_view part : parts) m += part;
    // The empty second member leaves the position unset, which is what lets Reader::place fill it
    // in later.
    return ReadError{std::move(m), {}};
}

}  // namespace

ReadError custom(std::string_view message) { return ReadError{std::string(message), {}}; }

ReadError invalid_type(std::string_view unexpected, std::string_view expected) {
    return joined({"invalid type: ", unexpected, ", expected ", expected});
}

ReadError invalid_value(std::string_view unexpected, std::string_view expected) {
    return joined({"invalid value: ", unexpected, ", expected ", expected});
}

ReadError invalid_length(std::size_t length, std::string_view expected) {
    // The temporary string from to_string lives until the end of the full expression, so the view
    // of it in the list stays valid while joined copies the parts.
    return joined({"invalid length ", std::to_string(length), ", expected ", expected});
}

ReadError missing_field(std::string_view key) { return joined({"missing field `", key, "`"}); }

ReadError duplicate_field(std::string_view key) { return joined({"duplicate field `", key, "`"}); }

ReadError unknown_variant(std::string_view word, std::span<const std::string_view> expected) {
    // The word goes between the backticks exactly as it was read.
    return joined({"unknown variant `", word, "`, expected ", one_of(expected)});
}

std::string elements_in_sequence(std::size_t count) {
    // Only a count of one takes the singular; zero gives "0 elements in sequence".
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
    // One and two words have forms of their own; three or more, and an empty list, take the "one
    // of" form.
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
    // The number is spelled by append_float, which also writes floats to JSON output, so a message
    // shows a float just as the writer would.
    append_float(out, f);
    out += '`';
    return out;
}

// The quotes around the text come from debug_quoted, so no backticks are added as they are for
// numbers.
std::string describe_string(std::string_view s) { return "string " + text::debug_quoted(s); }

}  // namespace vorns_core::json::msg
