// Reading the numbers users type and turning them into the tester's units. Pure functions,
// locale-free, usable from any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kvt {

/// `value` × `units_per_unit`, rounded to the nearest whole device unit (halves away from
/// zero), so that 0.29 V × 100 gives 29 although the double product is 28.999…
/// None when the value is not finite or the result lies beyond ±9e15.
std::optional<long long> to_device_units(double value, double units_per_unit);

/// Volts to 10 mV, amps to 10 mA (online compensation).
inline std::optional<long long> to_10m_units(double value)
{
    return to_device_units(value, 100.0);
}

/// Volts to mV, amps to mA (live power request).
inline std::optional<long long> to_milli_units(double value)
{
    return to_device_units(value, 1000.0);
}

/// A plain decimal number: optional blanks, an optional sign, digits with at most one point
/// (".5" and "5." allowed). No exponent, no "nan" or "inf", no group separators, no locale.
std::optional<double> parse_plain_decimal(const QString& text);

/// One byte in hexadecimal: an optional "0x"/"0X", then one or more hex digits, value 0..255.
std::optional<int> parse_hex_byte(const QString& piece);

/// The bytes of a text of blank-separated hexadecimal bytes; none when a piece is not a byte.
/// An empty or blank text gives an empty array.
std::optional<QByteArray> parse_hex_bytes(const QString& text);

} // namespace kvt
