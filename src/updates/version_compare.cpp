/*
 * Compares the application's version with the server's and reads the server's JSON answer.
 * Versions made only of dot-separated decimal numbers are compared part by part; any other text
 * falls back to plain string order.
 */
#include "version_compare.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVector>

#include <optional>

namespace kvt {

namespace {

    /// Every part as a whole decimal number, or none when any part is not one.
    std::optional<QVector<qulonglong>> numeric_parts(const QString& text)
    {
        QVector<qulonglong> out;
        // An empty part, as in "1..2" or "1.", makes the whole text non-numeric.
        for (const QString& part : text.split(QLatin1Char('.'))) {
            if (part.isEmpty())
                return std::nullopt;
            for (QChar c : part) {
                if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                    return std::nullopt;
            }
            // The digit check keeps out everything but 0 to 9, so ok is left to catch a part too
            // large for qulonglong.
            bool ok = false;
            const qulonglong value = part.toULongLong(&ok);
            if (!ok)
                return std::nullopt;
            out.push_back(value);
        }
        return out;
    }

} // namespace

QString strip_leading_v(const QString& version)
{
    int i = 0;
    // Strips every leading 'v', so "vv1.2" gives "1.2"; an upper-case 'V' stays.
    while (i < version.size() && version.at(i) == QLatin1Char('v'))
        ++i;
    return version.mid(i);
}

bool compare_versions(const QString& current, const QString& latest)
{
    const auto cur = numeric_parts(current);
    const auto lat = numeric_parts(latest);
    if (!cur || !lat)
        return latest > current; // code-unit order: a letter sorts after every digit
    // A missing part counts as 0: "1.2" against "1.2.0" is equal and returns false.
    const int n = std::max(cur->size(), lat->size());
    for (int i = 0; i < n; ++i) {
        const qulonglong a = i < cur->size() ? cur->at(i) : 0;
        const qulonglong b = i < lat->size() ? lat->at(i) : 0;
        if (a != b)
            return b > a;
    }
    return false;
}

bool compare_versions(const QString& current, const QJsonValue& latest)
{
    // A number or other non-text version throws, rather than being compared.
    if (!latest.isString())
        throw VersionValueError("服务器版本号不是文本");
    return compare_versions(current, latest.toString());
}

AppVersionAnswer parse_app_version_answer(const QByteArray& body, const QString& missing_text)
{
    AppVersionAnswer a;
    QJsonParseError err {};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (err.error != QJsonParseError::NoError) {
        a.error = QStringLiteral("版本信息不是有效的JSON: ") + err.errorString();
        return a;
    }
    if (!doc.isObject()) {
        a.error = QStringLiteral("版本信息不是JSON对象");
        return a;
    }
    const QJsonValue v = doc.object().value(QStringLiteral("version"));
    // Missing, null and empty-string versions all give the caller's missing_text; a non-string
    // value passes here and is refused later by compare_versions.
    if (v.isUndefined() || v.isNull() || (v.isString() && v.toString().isEmpty())) {
        a.error = missing_text;
        return a;
    }
    a.ok = true;
    a.version = v;
    return a;
}

} // namespace kvt
