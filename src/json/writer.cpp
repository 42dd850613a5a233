// Compact JSON text: the float form, string escaping and the writer of
// in-memory JSON values.
#include "writer.h"

#include <charconv>
#include <cmath>

namespace vorns_core::json {

// Splits the scientific form into sign, digits and exponent, then lays the digits out again.
// 123.45 arrives as "1.2345e+02", giving digits "12345" and exponent 2, and leaves as "123.45".
void append_float(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    // The shortest round-trip digits come from the scientific form
    // "[-]d[.ddd]e[+-]xx"; the layout is then chosen by the exponent.
    char sci[32];
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* p = sci;
    char buf[48];
    char* o = buf;
    // The sign is copied before the layout is chosen, so both layouts share it and negative zero
    // keeps its minus: "-0e+00" becomes "-0.0".
    if (*p == '-') *o++ = *p++;
    char digits[20];
    std::size_t n = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    int exp = 0;
    ++p;  // 'e'
    const bool neg_exp = *p == '-';
    ++p;  // sign
    // Reading the exponent as a number drops its zero padding: "e-07" becomes -7 and is later
    // written as "e-7".
    for (; p < end; ++p) exp = exp * 10 + (*p - '0');
    if (neg_exp) exp = -exp;

    if (exp >= -5 && exp <= 15) {
        if (exp >= 0) {
            const auto int_len = static_cast<std::size_t>(exp) + 1;
            // Places beyond the known digits are filled with zeros: digit "1" with exponent 3
            // gives "1000".
            for (std::size_t i = 0; i < int_len; ++i) *o++ = i < n ? digits[i] : '0';
            *o++ = '.';
            // With no digits left for the fraction, a zero follows the point, so a whole float
            // such as 1000.0 stays distinct from an integer.
            if (n <= int_len) *o++ = '0';
            for (std::size_t i = int_len; i < n; ++i) *o++ = digits[i];
        } else {
            *o++ = '0';
            *o++ = '.';
            // The point already accounts for one place, so exponent -5 needs four zeros: 0.00001.
            for (int i = 0; i < -exp - 1; ++i) *o++ = '0';
            for (std::size_t i = 0; i < n; ++i) *o++ = digits[i];
        }
    } else {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            for (std::size_t i = 1; i < n; ++i) *o++ = digits[i];
        }
        *o++ = 'e';
        *o++ = exp < 0 ? '-' : '+';
        o = std::to_chars(o, buf + sizeof buf, exp < 0 ? -exp : exp).ptr;
    }
    out.append(buf, static_cast<std::size_t>(o - buf));
}

void append_uint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// Copies unescaped stretches in one append each; run marks where the pending stretch starts.
void append_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up, as in multi-byte UTF-8, compare above 0x20 and
        // pass through unchanged.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(s, run, std::string::npos);
    out += '"';
}

namespace {

// Visitor with one overload per alternative of Value. Arrays and objects visit their children with
// the same writer, so recursion goes as deep as the value nests.
struct ValueWriter {
    std::string& out;

    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { append_bool(out, b); }
    void operator()(std::uint64_t u) const { append_uint(out, u); }
    void operator()(std::int64_t i) const {
        // The longest int64, -9223372036854775808, takes 20 characters.
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, i);
        out.append(buf, r.ptr);
    }
    void operator()(double d) const { append_float(out, d); }
    void operator()(const std::string& s) const { append_string(out, s); }
    void operator()(const Array& a) const {
        append_list(out, a, [&](const Value& v) { std::visit(*this, v.v); });
    }
    void operator()(const Object& o) const {
        out += '{';
        bool first = true;
        for (const auto& [k, v] : o) {
            if (!first) out += ',';
            first = false;
            append_string(out, k);
            out += ':';
            std::visit(*this, v.v);
        }
        out += '}';
    }
};

}  // namespace

// Appends to out without clearing it.
void write_value(const Value& value, std::string& out) { std::visit(ValueWriter{out}, value.v); }

}  // namespace vorns_core::json
