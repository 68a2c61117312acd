// The program's own version rule, shared by the start-up check and the updates dialog's check,
// and the /version answer of the update server. Pure functions, any thread.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <stdexcept>

namespace kvt {

/// A version value the comparison cannot take (not text); its what() is the reason.
class VersionValueError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// `version` without every leading "v" ("v1.0.0" -> "1.0.0").
QString strip_leading_v(const QString& version);

/// True when `latest` is newer than `current`. When every dot-separated part of both reads as
/// a whole decimal number, the lists are compared part by part (the shorter padded with
/// zeros, so 1.0 equals 1.0.0); otherwise (empty texts, letters) plain text order decides.
bool compare_versions(const QString& current, const QString& latest);
/// The same for a JSON value from the server; throws VersionValueError when it is not text.
bool compare_versions(const QString& current, const QJsonValue& latest);

/// The "version" of a /version answer, unchanged, or the failure's text.
struct AppVersionAnswer
{
    bool ok = false;
    QJsonValue version; ///< as the server sent it (a number stays a number)
    QString error;
};

/// Parses the body as a UTF-8 JSON object; a missing, null or empty "version" fails with
/// `missing_text`, a body that is not a JSON object with the parser's reason.
AppVersionAnswer parse_app_version_answer(const QByteArray& body, const QString& missing_text);

} // namespace kvt
