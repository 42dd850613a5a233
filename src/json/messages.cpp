// Message texts of the JSON readers and the descriptions of values found.
#include "messages.h"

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

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length (1 for a stray byte,
// whose value is then the byte itself).
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3Fu; };
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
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

// The text between double quotes as a debugging form shows it: quotes and
// backslashes escaped, and control characters (C0, DEL, C1) as escapes.
std::string describe_string(std::string_view s) {
    std::string out = "string \"";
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

}  // namespace vorns_core::json::msg
