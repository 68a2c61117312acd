/*
 * Parses typed decimal and hexadecimal text strictly and without locale, and scales decimals to
 * whole device units. Every function returns std::nullopt on bad input instead of throwing.
 */
#include "unit_conversion.h"

#include <QRegularExpression>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <string>

namespace kvt {

namespace {

    constexpr double kLargestUnits = 9e15; // well inside long long and exact in a double

    // Only ASCII hex digits count; any other character, non-ASCII digits included, gives -1.
    int hex_digit(QChar c)
    {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    }

} // namespace

std::optional<long long> to_device_units(double value, double units_per_unit)
{
    const double product = value * units_per_unit;
    // NaN or infinite products are refused before rounding.
    if (!std::isfinite(product))
        return std::nullopt;
    const double rounded = std::round(product);
    // The bound is checked before the cast, because converting a double outside long long's range
    // is undefined. 1e20 gives none.
    if (std::fabs(rounded) > kLargestUnits)
        return std::nullopt;
    return static_cast<long long>(rounded);
}

std::optional<double> parse_plain_decimal(const QString& text)
{
    // The pattern runs first because from_chars alone would accept "inf", "nan" and exponents such
    // as "1e3".
    static const QRegularExpression plain(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    QString t = text.trimmed();
    if (!plain.match(t).hasMatch())
        return std::nullopt;
    if (t.startsWith(QLatin1Char('+')))
        t.remove(0, 1);
    const std::string s = t.toStdString();
    double value = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> parse_hex_byte(const QString& piece)
{
    QStringView digits(piece);
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    if (digits.isEmpty())
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        const int d = hex_digit(c);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + d;
        // Checked after each digit, so long input cannot overflow. "FF" gives 255 and "100" gives
        // none, while leading zeros pass: "00FF" gives 255.
        if (value > 255)
            return std::nullopt;
    }
    return value;
}

std::optional<QByteArray> parse_hex_bytes(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Any run of whitespace separates pieces, and empty parts are skipped, so doubled blanks are
    // harmless.
    const QStringList pieces = text.trimmed().split(blanks, Qt::SkipEmptyParts);
    QByteArray bytes;
    for (const QString& piece : pieces) {
        const auto b = parse_hex_byte(piece);
        if (!b)
            return std::nullopt;
        bytes.append(static_cast<char>(*b));
    }
    return bytes;
}

} // namespace kvt
