// Number forms used in messages.
#include "text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vorns_core::text {

namespace {

// NaN, inf and -inf, the same in every number form of messages.
bool append_non_finite(std::string& out, double v) {
    // NaN is written without its sign. A true result tells the caller that the text is complete;
    // for a finite value out is untouched.
    if (std::isnan(v)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

}  // namespace

void append_float(std::string& out, double v) {
    // Non-finite values must leave here, because the parsing below relies on a mantissa, an 'e'
    // and a signed exponent.
    if (append_non_finite(out, v)) return;
    // The digits come from the shortest scientific form and are then laid out
    // plainly: the fixed form of to_chars minimises characters instead, and
    // for large values prints the exact binary value (1e23 as
    // 99999999999999991611392 rather than 1 and 23 zeros).
    char sci[32];
    // The longest shortest form of a double has 24 characters (sign, 17 digits, point, "e-308"),
    // so the buffer always suffices and the error code needs no check.
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* p = sci;
    // Taking the sign from the text rather than from v < 0 keeps it for negative zero, which comes
    // out as -0.
    if (*p == '-') {
        out += '-';
        ++p;
    }
    // Mantissa digits without the point: 2.5 is "2.5e+00", giving "25" with exp 0.
    std::string digits;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    ++p;  // 'e'
    const bool neg_exp = *p == '-';
    // to_chars writes a sign for positive exponents too, so one character can be skipped
    // unconditionally.
    ++p;  // sign
    int exp = 0;
    for (; p < end; ++p) exp = exp * 10 + (*p - '0');
    if (neg_exp) exp = -exp;

    const std::size_t n = digits.size();
    if (exp >= 0) {
        // Number of digits before the point. For 1e20, exp 20 gives 21, so the single digit is
        // followed by 20 zeros; for 2.5 it is 1, which splits "25" into 2 and 5.
        const auto int_len = static_cast<std::size_t>(exp) + 1;
        if (n <= int_len) {
            out += digits;
            out.append(int_len - n, '0');
        } else {
            out.append(digits, 0, int_len);
            out += '.';
            out.append(digits, int_len, std::string::npos);
        }
    } else {
        out += "0.";
        // The first significant digit stands at decimal place -exp, so -exp - 1 zeros precede it:
        // 1.5e-7 gets six and becomes 0.00000015.
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    }
}

void append_float_debug(std::string& out, double v) {
    if (append_non_finite(out, v)) return;
    double a = std::fabs(v);
    char buf[400];
    // Zero is excluded because it is below 1e-4 and would otherwise print with an exponent.
    if (a != 0.0 && (a >= 1e16 || a < 1e-4)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
        auto e = s.find('e');
        out += s.substr(0, e);
        out += 'e';
        std::string_view exp = s.substr(e + 1);
        // to_chars gives the exponent a sign and at least two digits; "-07" is reduced to "-7" and
        // "+16" to "16".
        if (!exp.empty() && exp[0] == '-') {
            out += '-';
            exp.remove_prefix(1);
        } else if (!exp.empty() && exp[0] == '+') {
            exp.remove_prefix(1);
        }
        while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
        out += exp;
        return;
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    out += s;
    // Whole numbers come out of to_chars without a point: 3 becomes 3.0 and negative zero -0.0.
    if (s.find('.') == std::string_view::npos) out += ".0";
}

void append_float_row(std::string& out, std::span<const double> row) {
    out += '[';
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) out += ", ";
        append_float_debug(out, row[i]);
    }
    out += ']';
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length (1 for a stray byte,
// whose value is then the byte itself).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Tests the bound before reading, so a sequence cut off by the end of s fails here. byte(k)
    // has no such test and may be used only after cont(k) succeeded.
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3Fu; };
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // Lead bytes C0 and C1 could only start overlong forms, so they fall through to the stray-byte
    // case. Example: C2 85 gives (2 << 6) | 5 = 0x85.
    if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) {
        cp = ((b0 & 0x1Fu) << 6) | byte(1);
        return 2;
    }
    if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) {
        cp = ((b0 & 0x0Fu) << 12) | (byte(1) << 6) | byte(2);
        return 3;
    }
    if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3)) {
        cp = ((b0 & 0x07u) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
        return 4;
    }
    cp = b0;
    return 1;
}

}  // namespace

std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t cp = 0;
        const std::size_t n = decode_utf8(s, i, cp);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0 && n > 1)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
                    out += buf;
                } else {
                    out.append(s.substr(i, n));
                }
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string float_str(double v) {
    std::string s;
    append_float(s, v);
    return s;
}

// Accepts an empty string. Each lead byte sets the length and the smallest code point that needs
// that length, which is how overlong forms are caught once the value is assembled.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t n;
        std::uint32_t cp, min;
        if (b >= 0xC2 && b <= 0xDF) {
            n = 2, cp = b & 0x1F, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3, cp = b & 0x0F, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4, cp = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        // Must precede the loop below, which reads s[i + k] without a bound of its own.
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Examples: E0 80 AF assembles to 0x2F, below 0x800; ED A0 80 is the surrogate 0xD800; F4
        // 90 80 80 is 0x110000. All three have well-formed continuation bytes and are rejected
        // only here.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

}  // namespace vorns_core::text
