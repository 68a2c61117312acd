// The rules of the firmware version check: which device version counts, when the server's
// version is newer, and what the server's /fw_version answer holds. Pure functions, any thread.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace kvt {

/// Not empty, and every character printable ASCII (32 to 126, the blank included). The
/// tester's fallback words contain Chinese characters and so never count.
bool is_valid_firmware_version(const QString& version);

/// True when `new_version` is greater than `current`. Both are read as dot-separated whole
/// numbers after any leading run of "v", "V" and blanks; the longer of two lists that agree as
/// far as the shorter goes is greater. When either is not numeric, newer means different.
bool is_firmware_version_newer(const QString& new_version, const QString& current);
/// The same for a server value: one that is not text (a JSON number, say) cannot be compared
/// and counts as newer, since it always differs from the device's text.
bool is_firmware_version_newer(const QJsonValue& new_version, const QString& current);

/// A server value as the boxes show it: text as it is, whole numbers without a fraction.
QString firmware_version_text(const QJsonValue& version);

/// The "version" value of a /fw_version answer, or the failure's text.
struct FirmwareVersionAnswer
{
    bool ok = false;
    QJsonValue version;
    QString error;
};

/// Parses the body as a UTF-8 JSON object. A missing or empty "version" (empty text, 0,
/// false, null, an empty list or object) fails with "服务器固件版本信息解析失败".
FirmwareVersionAnswer parse_firmware_version_answer(const QByteArray& body);

} // namespace kvt
