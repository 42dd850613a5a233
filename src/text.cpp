// Number forms used in messages.
#include "text.h"

#include <charconv>
#include <cmath>

namespace vorns_core::text {

void append_float(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
}

void append_float_debug(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    double a = std::fabs(v);
    char buf[400];
    if (a != 0.0 && (a >= 1e16 || a < 1e-4)) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
        auto e = s.find('e');
        out += s.substr(0, e);
        out += 'e';
        std::string_view exp = s.substr(e + 1);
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

std::string float_str(double v) {
    std::string s;
    append_float(s, v);
    return s;
}

}  // namespace vorns_core::text
