// The compact JSON writer: no whitespace anywhere, integers in decimal, floats
// as the shortest decimal that reads back to the same 64-bit value (plain with
// a fraction part for decimal exponents -5..15, otherwise digits, "e", sign
// and exponent), non-finite floats as null, strings with standard escaping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "value.h"

namespace vorns_core::json {

// 1.0, -0.0, 0.00001, 1e+16, 1.5e-7; null when v is not finite.
void append_float(std::string& out, double v);
void append_uint(std::string& out, std::uint64_t v);
void append_bool(std::string& out, bool b);
// The text in double quotes; '"', '\' and control characters escaped.
void append_string(std::string& out, std::string_view s);

// "[", each element appended by write_element, "," between them, "]".
template <class List, class WriteElement>
void append_list(std::string& out, const List& list, WriteElement&& write_element) {
    out += '[';
    bool first = true;
    for (const auto& element : list) {
        if (!first) out += ',';
        first = false;
        write_element(element);
    }
    out += ']';
}

// Objects come out with their keys in the value's (sorted) order.
void write_value(const Value& value, std::string& out);

}  // namespace vorns_core::json
