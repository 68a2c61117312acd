/*
 * Turns a double into the shortest decimal text that reads back as the same value. std::to_chars
 * supplies the scientific form, and for decimal exponents from -4 to 15 its digits are laid out
 * again in positional form. Other exponents keep the scientific text, and NaN and the infinities
 * get fixed words.
 */
#include "kvt_protocol_numbers.h"

#include <charconv>
#include <cmath>

namespace kvt {

std::string decimal_text(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Scientific form gives the shortest round-trip digits and the exponent in one go.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, r.ptr);
    const std::size_t e = sci.find('e');
    int exponent = 0;
    const char* exp_begin = sci.c_str() + e + 1;
    if (*exp_begin == '+')
        ++exp_begin;
    std::from_chars(exp_begin, sci.c_str() + sci.size(), exponent);
    if (exponent < -4 || exponent >= 16)
        return sci;

    const bool negative = sci[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
        if (sci[i] != '.')
            digits.push_back(sci[i]);
    }
    std::string out = negative ? "-" : "";
    if (exponent < 0) {
        out += "0.";
        // Example: 0.0015 comes out as "1.5e-03", so exponent is -3 and digits is "15". Two zeros
        // follow "0.", giving "0.0015".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    // Example: 20.0 is "2e+01", so whole is 2 with one digit, and one zero is padded before ".0"
    // to give "20.0". For 123.45, "12345" is split after three digits, giving "123.45".
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
    }
    return out;
}

QString decimal_qstring(double value)
{
    return QString::fromStdString(decimal_text(value));
}

} // namespace kvt
