/*
 * Reads version strings as lists of whole numbers of any length and compares them part by part,
 * and turns the server's JSON version value into text or into a failure. Numbers are kept as digit
 * strings, so a part longer than any integer type still compares, first by length and then digit
 * by digit. A string that does not parse as numbers falls back to plain inequality. On the JSON
 * side, the code decides which values count as empty and how numbers are printed.
 */
#include "firmware_version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>

#include <cmath>
#include <optional>
#include <vector>

namespace kvt {

namespace {

    /// One part of a version as a whole number of any length: its sign and its digits without
    /// leading zeros (zero has no digits and no sign).
    struct WholeNumber
    {
        bool negative = false;
        QString digits;

        // Signs decide first; when the signs match, the longer digit string has the larger
        // magnitude, and equal lengths compare lexically, which matches numeric order once leading
        // zeros are gone. For negatives the result is flipped: -12 is below -3.
        int compare(const WholeNumber& o) const
        {
            if (negative != o.negative)
                return negative ? -1 : 1;
            int magnitude = 0;
            if (digits.size() != o.digits.size())
                magnitude = digits.size() < o.digits.size() ? -1 : 1;
            else
                magnitude = digits.compare(o.digits) < 0 ? -1 : (digits == o.digits ? 0 : 1);
            return negative ? -magnitude : magnitude;
        }
    };

    std::optional<WholeNumber> whole_number(const QString& part)
    {
        // A part may carry blanks around it and one sign; "+" is only stripped, while "-" marks
        // the number negative.
        QString text = part.trimmed();
        WholeNumber n;
        if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
            n.negative = text.front() == QLatin1Char('-');
            text.remove(0, 1);
        }
        if (text.isEmpty())
            return std::nullopt;
        for (const QChar c : text) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        // Dropping leading zeros makes "007" and "7" equal; "0", "-0" and "00" all end with no
        // digits and no sign, so they equal each other.
        int first = 0;
        while (first < text.size() && text.at(first) == QLatin1Char('0'))
            ++first;
        n.digits = text.mid(first);
        if (n.digits.isEmpty())
            n.negative = false;
        return n;
    }

    std::optional<std::vector<WholeNumber>> version_numbers(const QString& version)
    {
        int start = 0;
        // Only the front is stripped of v, V and blanks. "v 1.2" reads as [1,2], "1.2-beta" fails
        // on its last part, and an empty remainder fails because splitting it gives one empty
        // part.
        while (start < version.size()
            && (version.at(start) == QLatin1Char('v') || version.at(start) == QLatin1Char('V')
                || version.at(start) == QLatin1Char(' ')))
            ++start;
        std::vector<WholeNumber> numbers;
        for (const QString& part : version.mid(start).split(QLatin1Char('.'))) {
            std::optional<WholeNumber> n = whole_number(part);
            if (!n)
                return std::nullopt;
            numbers.push_back(*n);
        }
        return numbers;
    }

    bool is_empty_value(const QJsonValue& v)
    {
        // Works like a truthiness test: false, 0, "", [] and {} count as empty alongside null and
        // a missing key, and a type outside the listed cases counts as empty too.
        switch (v.type()) {
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return true;
        case QJsonValue::Bool:
            return !v.toBool();
        case QJsonValue::Double:
            return v.toDouble() == 0.0;
        case QJsonValue::String:
            return v.toString().isEmpty();
        case QJsonValue::Array:
            return v.toArray().isEmpty();
        case QJsonValue::Object:
            return v.toObject().isEmpty();
        }
        return true;
    }

} // namespace

bool is_valid_firmware_version(const QString& version)
{
    if (version.isEmpty())
        return false;
    for (const QChar c : version) {
        // The range 32..126 takes the blank and the printable ASCII characters; a single control
        // or non-ASCII character rejects the whole version.
        if (c.unicode() < 32 || c.unicode() > 126)
            return false;
    }
    return true;
}

bool is_firmware_version_newer(const QString& new_version, const QString& current)
{
    const auto a = version_numbers(new_version);
    const auto b = version_numbers(current);
    // If either side cannot be parsed, any difference counts as newer, so "abc" against "abd" is
    // newer while identical text is not.
    if (!a || !b)
        return new_version != current;
    // Only the shared positions are compared; if they all tie, the version with more parts wins,
    // so "1.2.0" is newer than "1.2" but "1.2" is not newer than "1.2.0".
    const std::size_t common = std::min(a->size(), b->size());
    for (std::size_t i = 0; i < common; ++i) {
        const int c = (*a)[i].compare((*b)[i]);
        if (c != 0)
            return c > 0;
    }
    return a->size() > b->size();
}

bool is_firmware_version_newer(const QJsonValue& new_version, const QString& current)
{
    if (new_version.isString())
        return is_firmware_version_newer(new_version.toString(), current);
    // Any non-string value gives true, even a JSON number 3 against the device text "3".
    return true;
}

QString firmware_version_text(const QJsonValue& version)
{
    switch (version.type()) {
    case QJsonValue::String:
        return version.toString();
    case QJsonValue::Double: {
        const double d = version.toDouble();
        // Whole doubles below 1e15 print without a fraction (3.0 gives "3"), and the bound keeps
        // the cast to long long in range; other values use the shortest round-tripping form, so
        // 2.5 gives "2.5".
        if (std::floor(d) == d && std::fabs(d) < 1e15)
            return QString::number(static_cast<long long>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return version.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(version.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(version.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

FirmwareVersionAnswer parse_firmware_version_answer(const QByteArray& body)
{
    FirmwareVersionAnswer answer;
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // A malformed body reports Qt's reason together with the byte offset where parsing stopped.
    if (error.error != QJsonParseError::NoError) {
        answer.error = QStringLiteral("JSON 解析失败: %1 (offset %2)")
                           .arg(error.errorString())
                           .arg(error.offset);
        return answer;
    }
    // A document that is not an object, such as an array, has no "version" key to read and is
    // treated as missing.
    const QJsonValue version = doc.isObject() ? doc.object().value(QStringLiteral("version"))
                                              : QJsonValue(QJsonValue::Undefined);
    if (is_empty_value(version)) {
        answer.error = QStringLiteral("服务器固件版本信息解析失败");
        return answer;
    }
    answer.ok = true;
    answer.version = version;
    return answer;
}

} // namespace kvt
