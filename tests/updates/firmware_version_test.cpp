// The version rules of the firmware check, the /fw_version answer and the dialog's timings.
#include "firmware_version.h"
#include "rnl_updates.h"

#include <QJsonValue>

#include <gtest/gtest.h>

namespace {

struct NewerCase
{
    const char* server;
    const char* device;
    bool newer;
};

} // namespace

TEST(FirmwareVersionRules, NewerComparesNumbersThenLengthElseTexts)
{
    const NewerCase cases[] = {
        { "1.2.10", "1.2.9", true }, // numbers, not text order
        { "1.2.9", "1.2.10", false },
        { "1.2.3", "v1.2.3", false }, // leading v dropped
        { "V 1.2.4", "v1.2.3", true }, // a run of v, V and blanks
        { "1.2.0", "1.2", true }, // the longer list is greater
        { "1.2", "1.2.0", false },
        { "2", "1.9.9", true },
        { "01.02", "1.2", false }, // leading zeros are the same number
        { " 1 . 3 ", "1.2", true }, // blanks around a part
        { "+1.3", "1.2", true }, // a sign is tolerated
        { "-1.3", "1.2", false },
        { "99999999999999999999.1", "99999999999999999998.9", true }, // beyond 64 bits
        { "1.2.3b", "1.2.3b", false }, // not numeric: newer means different
        { "1.2.3a", "1.2.3b", true },
        { "1..2", "1..2", false },
        { "1.2.", "1.2", true },
        { "1.2-beta", "1.2", true },
        { "", "", false },
        { "1.0", "", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "server=" << c.server << " device=" << c.device);
        // Both the free function and the RNLUpdates member run on every row, so the two must agree
        // case by case.
        EXPECT_EQ(kvt::is_firmware_version_newer(
                      QString::fromUtf8(c.server), QString::fromUtf8(c.device)),
            c.newer);
        EXPECT_EQ(RNLUpdates::_is_firmware_version_newer(
                      QJsonValue(QString::fromUtf8(c.server)), QString::fromUtf8(c.device)),
            c.newer);
    }
}

// A JSON number from the server counts as newer even when its text equals the device's, as 2
// against "2", and even when it is smaller, as 1.5 against "3.0".
TEST(FirmwareVersionRules, ANumberFromTheServerAlwaysDiffersFromTheDeviceText)
{
    EXPECT_TRUE(RNLUpdates::_is_firmware_version_newer(QJsonValue(2), QStringLiteral("2")));
    EXPECT_TRUE(RNLUpdates::_is_firmware_version_newer(QJsonValue(1.5), QStringLiteral("3.0")));
    // A whole number prints with no fraction part, a fractional one as is, and a string passes
    // unchanged.
    EXPECT_EQ(kvt::firmware_version_text(QJsonValue(2)), QStringLiteral("2"));
    EXPECT_EQ(kvt::firmware_version_text(QJsonValue(2.5)), QStringLiteral("2.5"));
    EXPECT_EQ(
        kvt::firmware_version_text(QJsonValue(QStringLiteral("v1.0"))), QStringLiteral("v1.0"));
}

TEST(FirmwareVersionRules, ValidIsNonEmptyPrintableAscii)
{
    // A version is valid only when it is non-empty and every character is printable ASCII: spaces
    // and symbols pass, while a tab, DEL (127) and any non-ASCII character fail.
    const std::pair<QString, bool> cases[] = {
        { QStringLiteral("V2.1.0"), true },
        { QStringLiteral(" 1 "), true },
        { QStringLiteral("~!"), true },
        { QString(), false },
        { QStringLiteral("空版本"), false }, // the tester's fallback words
        { QStringLiteral("版本乱码"), false },
        { QStringLiteral("1.0\t"), false },
        { QStringLiteral("1.0") + QChar(127), false },
        { QStringLiteral("1.0é"), false },
    };
    for (const auto& [text, valid] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(RNLUpdates::_is_valid_firmware_version(text), valid);
    }
}

TEST(FirmwareVersionAnswer, TakesTheVersionOrNamesTheFailure)
{
    struct Case
    {
        const char* body;
        bool ok;
        QJsonValue version;
        const char* error_start;
    };

    // Each row holds a body, whether it is accepted, the version expected on success, and the
    // start of the error text on failure.
    const Case cases[] = {
        { R"({"version": "1.2.3"})", true, QJsonValue(QStringLiteral("1.2.3")), "" },
        { R"({"version": 2, "notes": "x"})", true, QJsonValue(2), "" },
        { "{\"version\": \"\xe7\x89\x88\"}", true, QJsonValue(QStringLiteral("版")), "" },
        { R"({"version": ""})", false, {}, "服务器固件版本信息解析失败" },
        { R"({})", false, {}, "服务器固件版本信息解析失败" },
        { R"({"version": null})", false, {}, "服务器固件版本信息解析失败" },
        { R"({"version": 0})", false, {}, "服务器固件版本信息解析失败" },
        { R"(["1.2.3"])", false, {}, "服务器固件版本信息解析失败" },
        { "not json", false, {}, "JSON 解析失败" },
        { "", false, {}, "JSON 解析失败" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const kvt::FirmwareVersionAnswer a = kvt::parse_firmware_version_answer(QByteArray(c.body));
        EXPECT_EQ(a.ok, c.ok);
        // On success only the version is compared; on failure only the error's start is checked,
        // so a longer message with details still passes.
        if (c.ok)
            EXPECT_EQ(a.version, c.version);
        else
            EXPECT_TRUE(a.error.startsWith(QString::fromUtf8(c.error_start)))
                << a.error.toStdString();
    }
}

TEST(UpdatesTimingsDefaults, AreTheDocumentedWaits)
{
    const UpdatesTimings t;
    // Each row pairs a field of a default-built UpdatesTimings with the value it must hold, and
    // the name labels any failing row.
    const std::pair<const char*, std::pair<int, int>> cases[] = {
        { "device version time-out", { t.device_version_timeout_ms, 5000 } },
        { "device version poll", { t.device_version_poll_ms, 100 } },
        { "server guard", { t.server_guard_ms, 15000 } },
        { "server request", { t.server_request_timeout_ms, 10000 } },
        { "reading stopped wait", { t.reading_stopped_wait_ms, 500 } },
        { "cleanup wait", { t.cleanup_wait_ms, 1000 } },
        { "kernel refresh wait", { t.buffers_cleared_wait_ms, 100 } },
        { "kernel rebuild wait", { t.rebuild_wait_ms, 500 } },
    };
    // The SCOPED_TRACE inside the loop names the row, because every check runs on the same line
    // and a failure would not otherwise show which wait was wrong.
    for (const auto& [name, values] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(values.first, values.second);
    }
}
