/*
 * These tests check how KVTProtocol turns single replies into its stored records: the serial
 * number, three version strings, the device id, certificate fields and auto-detect results, plus
 * the traffic lines it hands to an output callback. Each case builds a frame with device_frame,
 * feeds it to process_received_data, then checks the public field and, where there is one, its
 * getter. Where logging matters, it counts the lines LogCapture caught. Short payloads are checked
 * for what they leave behind: the serial number is cleared, while the version fields and the
 * device id are left as they were.
 */
#include "kvt_protocol.h"
#include "kvt_protocol_test_frames.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using kvt::KVTProtocol;
using namespace kvt::test;

namespace {

// Right-pads text with NUL bytes up to width, the form of the device's fixed-width text fields;
// callers pass a width at least as large as the text.
QByteArray padded(const QByteArray& text, int width)
{
    QByteArray out = text;
    out.append(QByteArray(width - text.size(), '\0'));
    return out;
}

// One raw field and the text expected from it, either the cleaned text or one of the decoder's
// fallback words.
struct TextCase
{
    const char* name;
    QByteArray raw;
    QString want;
};

TEST(KVTProtocolSerialNumber, ScanAndFallbackWords)
{
    // The cases pin each threshold. A long punctuation run gives a fallback word, but two such
    // bytes are kept. Four repeated characters give one, three do not. Three question marks give
    // one, two do not, and two bytes count as too short. Bytes below 0x20 and from 0x80 up are
    // dropped, but a run of four low bytes ends the scan. Only the first 14 bytes are read.
    const std::vector<TextCase> cases = {
        { "plain", padded("AB12345678", 14), "AB12345678" },
        { "blanks trimmed", padded("  X-1_2  ", 14), "X-1_2" },
        { "punctuation run", "AB!!!!!!!!!!!!", QString::fromUtf8("乱码检测") },
        { "two punctuation bytes", padded("AB!!", 14), "AB!!" },
        { "too short", padded("AB", 14), QString::fromUtf8("数据过短") },
        { "repeated", padded("AAAA", 14), QString::fromUtf8("重复字符") },
        { "three repeated", padded("AAA", 14), "AAA" },
        { "question marks", padded("A?B?C?D", 14), QString::fromUtf8("包含乱码") },
        { "two question marks", padded("A?B?C", 14), "A?B?C" },
        { "low bytes dropped", padded(bytes({ 0x41, 0x42, 0x01, 0x02, 0x43, 0x44 }), 14), "ABCD" },
        { "fourth low byte ends scan",
            padded(bytes({ 0x41, 0x42, 0x43, 0x01, 0x02, 0x03, 0x04, 0x45 }), 14), "ABC" },
        { "high bytes dropped", padded(bytes({ 0x53, 0xFF, 0x4E, 0x80, 0x31 }), 14), "SN1" },
        { "empty", QByteArray(14, '\0'), QString::fromUtf8("数据过短") },
        { "bytes after the 14th ignored", QByteArray("ABCDEFGHIJKLMNOPQ"), "ABCDEFGHIJKLMN" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVTProtocol p;
        p.process_received_data(device_frame(5, c.raw));
        EXPECT_EQ(p.sn_data, c.want);
        EXPECT_EQ(p.get_sn_data().sn, c.want);
    }
}

// Each reply writes exactly one line. The short text warns with all 14 raw bytes in hex. The valid
// text is logged at info. The low-byte run reports position 6: the bytes 41 42 43 fill indices 0
// to 2, so the fourth low byte is at index 6.
TEST(KVTProtocolSerialNumber, LogsNameTheCase)
{
    KVTProtocol p;
    LogCapture log;
    p.process_received_data(device_frame(5, padded("AB", 14)));
    p.process_received_data(device_frame(5, padded("SN-0042", 14)));
    p.process_received_data(
        device_frame(5, padded(bytes({ 0x41, 0x42, 0x43, 0x01, 0x02, 0x03, 0x04 }), 14)));
    EXPECT_EQ(
        log.count("warning", "SN data too short: 'AB' (raw: 4142000000000000000000000000)"), 1);
    EXPECT_EQ(log.count("info", "Valid SN received: SN-0042"), 1);
    EXPECT_EQ(
        log.count("warning",
            "Too many consecutive invalid bytes detected at position 6, likely corrupted data"),
        1);
}

// A 13-byte payload is one byte short of the 14 the serial number needs. The stale value is
// cleared rather than kept, and the shortfall is logged with both counts.
TEST(KVTProtocolSerialNumber, ShortReplyLeavesFieldEmpty)
{
    KVTProtocol p;
    p.sn_data = "stale";
    LogCapture log;
    p.process_received_data(device_frame(5, padded("AB12345678", 13)));
    EXPECT_TRUE(p.sn_data.isEmpty());
    EXPECT_EQ(
        log.count("warning", "Insufficient payload length for SN data: got 13 bytes, need 14"), 1);
}

// _validate_version_data is called directly on one 8-byte field. Three repeated characters give a
// fallback word but two do not. An all-NUL field, or one of only non-ASCII bytes, gets the
// empty-version word. Text stops before an unaccepted byte, so "1.0?" gives "1.0" and "V1?!#$23"
// gives "V1".
TEST(KVTProtocolVersion, FieldCheckAndFallbackWords)
{
    const std::vector<TextCase> cases = {
        { "plain", padded("V1.2.3", 8), "V1.2.3" },
        { "bracket run", padded("1.0(((((", 8), QString::fromUtf8("版本乱码") },
        { "two brackets kept", padded("1.0(a)", 8), "1.0(a)" },
        { "repeated", padded("111", 8), QString::fromUtf8("重复字符") },
        { "two repeated", padded("11", 8), "11" },
        { "empty", QByteArray(8, '\0'), QString::fromUtf8("空版本") },
        { "question mark dropped", padded("1.0?", 8), "1.0" },
        { "blanks trimmed", padded(" v2_1 ", 8), "v2_1" },
        { "non-ASCII ends scan", bytes({ 'V', '1', 0x80, 0x81, 0x82, 0x83, '2', '3' }), "V1" },
        { "invalid printable ends scan", QByteArray("V1?!#$23"), "V1" },
        { "only non-ASCII", bytes({ 0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8 }),
            QString::fromUtf8("空版本") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVTProtocol p;
        EXPECT_EQ(p._validate_version_data(c.raw, "APP"), c.want);
    }
}

// The payload holds three 8-byte fields in software, bootloader, hardware order, and bytes after
// the 24th are ignored. The getter returns the same values under its own member order, and each
// field is logged once.
TEST(KVTProtocolVersion, ReplyFillsThreeFieldsInOrder)
{
    KVTProtocol p;
    LogCapture log;
    QByteArray reply =
        padded("A1.0", 8) + padded("B2.0", 8) + QByteArray(8, '\0') + QByteArray("extra");
    p.process_received_data(device_frame(6, reply));
    EXPECT_EQ(p.software_version, "A1.0");
    EXPECT_EQ(p.bootloader_version, "B2.0");
    EXPECT_EQ(p.hardware_version, QString::fromUtf8("空版本"));
    const auto v = p.get_version_data();
    EXPECT_EQ(v.software_version, "A1.0");
    EXPECT_EQ(v.hardware_version, QString::fromUtf8("空版本"));
    EXPECT_EQ(v.bootloader_version, "B2.0");
    EXPECT_EQ(log.count("info", "App Version: A1.0"), 1);
    EXPECT_EQ(log.count("info", "Bootloader Version: B2.0"), 1);
    EXPECT_EQ(log.count("info", "Hardware Version: 空版本"), 1);
}

// 23 bytes is one short of the 24 needed, so no field is written, not even the first two that
// would fit.
TEST(KVTProtocolVersion, ShortReplyChangesNothing)
{
    KVTProtocol p;
    LogCapture log;
    p.process_received_data(device_frame(6, QByteArray(23, 'A')));
    EXPECT_TRUE(p.software_version.isEmpty());
    EXPECT_TRUE(p.bootloader_version.isEmpty());
    EXPECT_TRUE(p.hardware_version.isEmpty());
    EXPECT_EQ(
        log.count("warning", "Insufficient payload length for version data: got 23 bytes, need 24"),
        1);
}

// The fixture gathers every output-callback line. is_updating is set because traffic lines are
// written only while it is true.
class KVTProtocolTraffic : public ::testing::Test
{
protected:
    void SetUp() override
    {
        proto.set_output_callback([this](const QString& line) { lines.push_back(line); });
        proto.is_updating = true;
    }

    KVTProtocol proto;
    std::vector<QString> lines;
};

TEST_F(KVTProtocolTraffic, LinesShowTimeArrowAndPacketBytes)
{
    struct Case
    {
        const char* name;
        int cmd;
        QByteArray payload;
        QString after_time;
    };

    // Command 9 lines use "->" and command 10 lines use "<-". Four bytes on command 9 show the
    // first two. On command 10, two bytes show both but three show only the first. An empty
    // command 10 payload writes a fallback note, while an empty command 9 payload writes just the
    // arrow.
    const std::vector<Case> cases = {
        { "ask", 9, bytes({ 0x03, 0xF6, 0x5A, 0x10 }), "-> 03 F6 " },
        { "fsk two bytes", 10, bytes({ 0x01, 0x02 }), "<- 01 02 " },
        { "fsk three bytes", 10, bytes({ 0xAB, 0x01, 0x02 }), "<- AB " },
        { "fsk empty", 10, QByteArray(), QString::fromUtf8("<- 删除末尾 2 个字节后数据过短显示") },
        { "ask empty", 9, QByteArray(), "-> " },
    };
    const QRegularExpression stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        proto.process_received_data(device_frame(c.cmd, c.payload));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
        // mid(12) skips exactly the 12 characters of the HH:MM:SS.mmm stamp, so the arrow must
        // follow it directly.
        EXPECT_EQ(lines[0].mid(12), c.after_time);
    }
}

// Traffic lines need both is_updating and a callback; a null callback must not throw.
TEST_F(KVTProtocolTraffic, NoLinesUnlessUpdatingWithACallback)
{
    proto.is_updating = false;
    proto.process_received_data(device_frame(9, bytes({ 1, 2, 3 })));
    EXPECT_TRUE(lines.empty());
    proto.is_updating = true;
    proto.set_output_callback(nullptr);
    EXPECT_NO_THROW(proto.process_received_data(device_frame(9, bytes({ 1, 2, 3 }))));
    EXPECT_TRUE(lines.empty());
}

// The output callback throws on the first traffic frame. Even so, all three live frames in the
// chunk are decoded before the exception reaches the caller. The buffer is left empty, so feeding
// one more frame decodes only that frame.
TEST_F(KVTProtocolTraffic, CallbackFailureReachesTheCallerAfterTheChunkIsDecoded)
{
    int live = 0;
    proto.set_realtime_data_callback([&](int, int, int, int) { ++live; });
    proto.set_output_callback(
        [](const QString&) { throw std::runtime_error("log window closed"); });
    const QByteArray live_frame = device_frame(1, full_live_payload(FullLive {}));
    QByteArray chunk = live_frame + device_frame(10, bytes({ 1, 2 })) + live_frame
        + device_frame(9, bytes({ 1, 2 })) + live_frame;
    try {
        proto.process_received_data(chunk);
        FAIL() << "expected the callback's failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "log window closed");
    }
    EXPECT_EQ(live, 3) << "frames after the failing one are still decoded";
    EXPECT_EQ(proto.buffered_byte_count(), 0);
    proto.process_received_data(live_frame);
    EXPECT_EQ(live, 4) << "nothing is decoded twice";
}

// The four bytes 78 56 34 12 are read little-endian as 0x12345678 and logged in decimal as
// 305419896. The fifth byte is ignored. A three-byte payload then leaves the stored id as it was.
TEST(KVTProtocolDeviceId, FourBytesStoreTheId)
{
    KVTProtocol p;
    LogCapture log;
    p.process_received_data(device_frame(0, bytes({ 0x78, 0x56, 0x34, 0x12, 0x99 })));
    EXPECT_EQ(p.device_id, 0x12345678u);
    EXPECT_EQ(p.get_device_id(), 0x12345678u);
    EXPECT_EQ(log.count("info", "Device ID: 305419896"), 1);
    p.process_received_data(device_frame(0, bytes({ 1, 2, 3 })));
    EXPECT_EQ(p.device_id, 0x12345678u);
}

// Wraps data as the certificate walk expects it: marker 0xEF, a 16-bit length written by
// append_u16, then the data.
QByteArray sub_packet(const QByteArray& data)
{
    QByteArray out = bytes({ 0xEF });
    append_u16(out, data.size());
    return out + data;
}

// Eight sub-packets spread over two command 30 frames fill the fields in order: brand, model, two
// validity dates, serial, public key, RSID and signature. Text fields keep valid UTF-8, and the
// key and signature come out as lowercase hex. The parsed record is logged after each frame, hence
// the count of 2. Once the record is full, a further certificate stores nothing.
TEST(KVTProtocolAuth, SubPacketsFillTheCertificateAcrossFrames)
{
    KVTProtocol p;
    QByteArray first = sub_packet("Acme") + sub_packet(QByteArray("Pad\xFF-1", 6))
        + sub_packet("2024-01-01") + sub_packet("2034-01-01");
    QByteArray second = sub_packet(QString::fromUtf8("序列42").toUtf8())
        + sub_packet(bytes({ 0xAB, 0x01 })) + sub_packet("RSID")
        + sub_packet(bytes({ 0x00, 0xFF }));
    LogCapture log;
    p.process_received_data(device_frame(30, first));
    p.process_received_data(device_frame(30, second));
    const auto& a = p.get_auth_data();
    EXPECT_EQ(a.brand, "Acme");
    EXPECT_EQ(a.product_model, "Pad-1") << "invalid UTF-8 is left out";
    EXPECT_EQ(a.validity_not_before, "2024-01-01");
    EXPECT_EQ(a.validity_not_after, "2034-01-01");
    EXPECT_EQ(a.serial_number, QString::fromUtf8("序列42"));
    EXPECT_EQ(a.subject_public_key, "ab01");
    EXPECT_EQ(a.wpc_qi_rsid, "RSID");
    EXPECT_EQ(a.signature, "00ff");
    EXPECT_EQ(log.count_prefix("Authentication data parsed: KVTAuthData(brand='Acme'"), 2);

    p.process_received_data(device_frame(30, sub_packet("Other") + sub_packet("X")));
    EXPECT_EQ(p.auth_data.brand, "Acme") << "a second certificate stores nothing";
}

TEST(KVTProtocolAuth, MalformedSubPacketStopsTheWalk)
{
    struct Case
    {
        const char* name;
        QByteArray payload;
        QString brand;
        QString model;
    };

    // The marker is followed by a length far larger than the single data byte after it.
    QByteArray overrun = bytes({ 0xEF, 0x10, 0x00, 'X' });
    // The walk stops at a sub-packet without the 0xEF marker, at a length past the payload's end,
    // or when fewer than three bytes remain, and it keeps the fields already read. An empty
    // sub-packet still uses up a field, so "M" lands in the model.
    const std::vector<Case> cases = {
        { "marker missing", sub_packet("A") + bytes({ 0x00, 0x01, 0x00, 'B' }), "A", "" },
        { "length overruns", sub_packet("A") + overrun, "A", "" },
        { "too short", bytes({ 0xEF, 0x00 }), "", "" },
        { "empty data", sub_packet("") + sub_packet("M"), "", "M" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVTProtocol p;
        p.process_received_data(device_frame(30, c.payload));
        EXPECT_EQ(p.auth_data.brand, c.brand);
        EXPECT_EQ(p.auth_data.product_model, c.model);
    }
}

// The 16-byte payload is one short, so test_status stays 0. With 17 bytes every field is filled.
// The two power fields are 16-bit little-endian words, so 10 27 gives 10000 and E8 03 gives 1000,
// which is why the values 5 and 8 do not appear.
TEST(KVTProtocolAutoDetect, SeventeenBytesFillTheResult)
{
    KVTProtocol p;
    QByteArray payload =
        bytes({ 1, 2, 3, 4, 0x10, 0x27, 6, 0xE8, 0x03, 9, 10, 11, 12, 13, 14, 15, 255 });
    p.process_received_data(device_frame(32, payload.left(16)));
    EXPECT_EQ(p.protocol_auto_detect_result.test_status, 0);
    LogCapture log;
    p.process_received_data(device_frame(32, payload));
    const auto& r = p.get_protocol_auto_detect_result();
    EXPECT_EQ(r.test_status, 1);
    EXPECT_EQ(r.current_protocol, 2);
    EXPECT_EQ(r.bpp_result, 3);
    EXPECT_EQ(r.epp_result, 4);
    EXPECT_EQ(r.epp_power, 10000);
    EXPECT_EQ(r.mpp_result, 6);
    EXPECT_EQ(r.mpp_power, 1000);
    EXPECT_EQ(r.mpp25w_result, 9);
    EXPECT_EQ(r.apple_result, 10);
    EXPECT_EQ(r.magsafe15w_result, 11);
    EXPECT_EQ(r.magsafe25w_result, 12);
    EXPECT_EQ(r.ppde_result, 13);
    EXPECT_EQ(r.fc_result, 14);
    EXPECT_EQ(r.mi_result, 15);
    EXPECT_EQ(r.huawei_result, 255);
    EXPECT_EQ(log.count_prefix(
                  "Protocol auto-detect result: KVTProtocolAutoDetectResult(test_status=1, "),
        1);
}

} // namespace
