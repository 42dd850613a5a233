// Message formatting for the core: "{}" placeholders filled in order, and the
// number forms that messages use (a single float as its shortest plain
// decimal, a row of floats in brackets with exponent forms for very large and
// very small magnitudes).
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vorns_core::text {

// Shortest decimal that reads back to v, never in exponent form, without ".0"
// on whole numbers: 0, -0, 2.5, inf, -inf, NaN, 1e20 as 21 digits.
void append_float(std::string& out, double v);

// Shortest round-trip decimal with at least one digit after the point; values
// of magnitude >= 1e16 or below 1e-4 (and not zero) in exponent form with a
// lower-case e, no plus sign and no leading zeros: 1.0, -0.0, 1e16, 1.5e-7.
void append_float_debug(std::string& out, double v);

// "[a, b, c]" with each value in the form of append_float_debug.
void append_float_row(std::string& out, std::span<const double> row);

std::string float_str(double v);

// The text in double quotes as a debugging form shows it: quotes and
// backslashes escaped, tab, line feed, carriage return and NUL as \t \n \r \0,
// other control characters (C0, DEL, C1) as \u{..}; everything else as is.
std::string debug_quoted(std::string_view s);

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing past
// U+10FFFF.
bool valid_utf8(std::string_view s);

// A row of floats to be printed by format() in list form.
struct FloatRow {
    std::span<const double> values;
};

namespace detail {
inline void append_arg(std::string& out, std::string_view s) { out += s; }
inline void append_arg(std::string& out, const std::string& s) { out += s; }
inline void append_arg(std::string& out, const char* s) { out += s; }
inline void append_arg(std::string& out, char c) { out += c; }
inline void append_arg(std::string& out, FloatRow r) { append_float_row(out, r.values); }
template <std::floating_point F>
void append_arg(std::string& out, F v) {
    append_float(out, static_cast<double>(v));
}
template <std::integral I>
    requires(!std::same_as<I, char> && !std::same_as<I, bool>)
void append_arg(std::string& out, I v) {
    out += std::to_string(v);
}
inline void append_arg(std::string& out, bool b) { out += b ? "true" : "false"; }

inline void format_rest(std::string& out, std::string_view fmt) { out += fmt; }

template <class A, class... Rest>
void format_rest(std::string& out, std::string_view fmt, A&& a, Rest&&... rest) {
    auto pos = fmt.find("{}");
    if (pos == std::string_view::npos) {
        out += fmt;
        return;
    }
    out += fmt.substr(0, pos);
    append_arg(out, std::forward<A>(a));
    format_rest(out, fmt.substr(pos + 2), std::forward<Rest>(rest)...);
}
}  // namespace detail

// Fills each "{}" of fmt with the next argument.
template <class... Args>
std::string format(std::string_view fmt, Args&&... args) {
    std::string out;
    out.reserve(fmt.size() + 16 * sizeof...(Args));
    detail::format_rest(out, fmt, std::forward<Args>(args)...);
    return out;
}

}  // namespace vorns_core::text
