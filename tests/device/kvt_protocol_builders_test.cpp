/*
 * Checks that KVTProtocol's command builders turn each call into one host frame, captured through
 * the send-data callback the fixture installs. The frames compared here are laid out as 0xEE, a
 * little-endian payload length, a sequence byte, 0x0A, a little-endian command id, the payload and
 * two zero bytes, so each is nine bytes longer than its payload. The sequence byte starts at 1 on
 * each new KVTProtocol object, grows by one per built frame and wraps from 255 to 0. Calls that
 * throw PackingError use up no number, while calls made with no callback set do. Each test's
 * expected sequence bytes therefore follow from how many frames it has built before.
 */
#include "kvt_protocol.h"
#include "kvt_protocol_test_frames.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using kvt::KVTProtocol;
using kvt::test::bytes;

namespace {

// Records, in order, each frame the builders hand to the send callback, so a test can check both
// the count and the exact bytes.
class KVTProtocolSend : public ::testing::Test
{
protected:
    void SetUp() override
    {
        proto.set_send_data_callback([this](const QByteArray& frame) { sent.push_back(frame); });
    }

    /// Uses up sequence numbers so that the next frame carries `seq`.
    void advance_to(int seq)
    {
        // Builds seq - 1 frames whatever was sent before, so on an object that has already used n
        // numbers the next frame carries n + seq, and the callers below count with that.
        for (int i = 1; i < seq; ++i)
            proto.query_tx_data_packet_cmd();
        sent.clear();
    }

    KVTProtocol proto;
    std::vector<QByteArray> sent;
};

TEST_F(KVTProtocolSend, DocumentedExamplesMatchByteForByte)
{
    proto.check_sn_cmd();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], bytes({ 0xEE, 0x01, 0x00, 0x01, 0x0A, 0x05, 0x00, 0x00, 0x00, 0x00 }));

    // check_sn used number 1 and three more frames take 2 to 4, so this goes out as number 5; the
    // argument 18 is 0x12 and id 24 is 0x18.
    advance_to(4); // frames 2..4 used, the next is the fifth
    proto.switch_protocol_online_cmd(18);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], bytes({ 0xEE, 0x01, 0x00, 0x05, 0x0A, 0x18, 0x00, 0x12, 0x00, 0x00 }));

    // Six frames take 6 to 11, so this frame is number 12 (0x0C); 6000 and 1000 go little-endian
    // as 70 17 and E8 03 after the one-byte 1.
    advance_to(7); // frames 6..11
    proto.set_online_voltage_current_cmd(1, 6000, 1000);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
        bytes({ 0xEE, 0x05, 0x00, 0x0C, 0x0A, 0x0E, 0x00, 0x01, 0x70, 0x17, 0xE8, 0x03, 0x00,
            0x00 }));

    // 243 frames take 13 to 255, so this frame wraps to number 0; -150 is 0xFF6A, sent as 6A FF,
    // in a six-byte payload.
    advance_to(256 - 12); // frames 13..255
    proto.set_online_compensation_cmd(-150, 0, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0],
        bytes({ 0xEE, 0x06, 0x00, 0x00, 0x0A, 0x10, 0x00, 0x6A, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00 }));
}

// One builder call with the id and payload it must produce; the loop below works out the header,
// the sequence and the trailer.
struct BuilderCase
{
    const char* name;
    std::function<void(KVTProtocol&)> call;
    int id;
    QByteArray payload;
};

TEST_F(KVTProtocolSend, EveryBuilderFramesItsIdAndPayload)
{
    const std::vector<BuilderCase> cases = {
        { "set_device_id", [](KVTProtocol& p) { p.set_device_id_cmd(0x12345678); }, 0,
            bytes({ 0x78, 0x56, 0x34, 0x12 }) },
        { "query_device_id", [](KVTProtocol& p) { p.query_device_id_cmd(); }, 0, bytes({ 0 }) },
        { "enter_bootloader", [](KVTProtocol& p) { p.enter_bootloader_cmd(); }, 3, bytes({ 0 }) },
        { "enter_fastboot", [](KVTProtocol& p) { p.enter_fastboot_cmd(); }, 4, bytes({ 1 }) },
        { "check_sn", [](KVTProtocol& p) { p.check_sn_cmd(); }, 5, bytes({ 0 }) },
        { "check_version", [](KVTProtocol& p) { p.check_version_cmd(); }, 6, bytes({ 0 }) },
        { "factory_reset", [](KVTProtocol& p) { p.factory_reset_cmd(); }, 7, bytes({ 0 }) },
        { "start_protocol", [](KVTProtocol& p) { p.start_protocol_cmd(); }, 8, bytes({ 0 }) },
        { "reset_device", [](KVTProtocol& p) { p.reset_device_cmd(); }, 11, bytes({ 0 }) },
        { "set_load_type", [](KVTProtocol& p) { p.set_load_type_cmd(1); }, 12, bytes({ 1 }) },
        { "set_protocol_voltage_current",
            [](KVTProtocol& p) { p.set_protocol_voltage_current_cmd(2, true, 9000, 65535); }, 13,
            bytes({ 2, 1, 0x28, 0x23, 0xFF, 0xFF }) },
        { "set_protocol_voltage_current_auto",
            [](KVTProtocol& p) { p.set_protocol_voltage_current_cmd(0, false, 0, 1); }, 13,
            bytes({ 0, 0, 0, 0, 1, 0 }) },
        { "set_online_voltage_current",
            [](KVTProtocol& p) { p.set_online_voltage_current_cmd(0, 0, 0); }, 14,
            bytes({ 0, 0, 0, 0, 0 }) },
        { "set_compensation",
            [](KVTProtocol& p) { p.set_compensation_cmd(1, true, -1, 32767, -32768); }, 15,
            bytes({ 1, 1, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80 }) },
        { "set_online_compensation",
            [](KVTProtocol& p) { p.set_online_compensation_cmd(10, -10, 5); }, 16,
            bytes({ 0x0A, 0x00, 0xF6, 0xFF, 0x05, 0x00 }) },
        { "set_fod_compensation",
            [](KVTProtocol& p) { p.set_fod_compensation_cmd(-200, 1, -2, 300); }, 17,
            bytes({ 0x38, 0xFF, 0x01, 0x00, 0xFE, 0xFF, 0x2C, 0x01 }) },
        { "set_test_mode", [](KVTProtocol& p) { p.set_test_mode_cmd(3); }, 18, bytes({ 3 }) },
        { "set_qi22_mode", [](KVTProtocol& p) { p.set_qi22_mode_cmd(1); }, 19, bytes({ 1 }) },
        { "set_ask_settings", [](KVTProtocol& p) { p.set_ask_settings_cmd(2, 200); }, 20,
            bytes({ 2, 200 }) },
        { "set_epp_version", [](KVTProtocol& p) { p.set_epp_version_cmd(2); }, 21, bytes({ 2 }) },
        { "set_mpp_version", [](KVTProtocol& p) { p.set_mpp_version_cmd(1); }, 22, bytes({ 1 }) },
        { "set_pro_protocol_type", [](KVTProtocol& p) { p.set_pro_protocol_type_cmd(255); }, 23,
            bytes({ 255 }) },
        { "switch_protocol_online", [](KVTProtocol& p) { p.switch_protocol_online_cmd(19); }, 24,
            bytes({ 19 }) },
        { "send_data_packet",
            [](KVTProtocol& p) {
                p.send_data_packet_cmd(bytes({ 0x03, 0xF6 }));
            },
            25, bytes({ 0x03, 0xF6 }) },
        { "send_empty_data_packet", [](KVTProtocol& p) { p.send_data_packet_cmd(QByteArray()); },
            25, QByteArray() },
        { "query_tx_data_packet", [](KVTProtocol& p) { p.query_tx_data_packet_cmd(); }, 26,
            bytes({ 0 }) },
        { "send_battery_packet", [](KVTProtocol& p) { p.send_battery_packet_cmd(100); }, 27,
            bytes({ 100 }) },
        { "send_ept_packet", [](KVTProtocol& p) { p.send_ept_packet_cmd(0x0B); }, 28,
            bytes({ 0x0B }) },
        { "start_auth", [](KVTProtocol& p) { p.start_auth_cmd(1); }, 29, bytes({ 1 }) },
        { "start_auto_detect_on", [](KVTProtocol& p) { p.start_protocol_auto_detect_cmd(true); },
            31, bytes({ 1 }) },
        { "start_auto_detect_off", [](KVTProtocol& p) { p.start_protocol_auto_detect_cmd(false); },
            31, bytes({ 0 }) },
    };
    // Each case builds exactly one frame on the same proto, so the n-th case must carry sequence
    // n; the list is short enough that the byte stays below 256.
    int seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        c.call(proto);
        ++seq;
        ASSERT_EQ(sent.size(), 1u);
        // Length and id are split into low and high bytes; the empty data packet, for instance,
        // gives EE 00 00 n 0A 19 00 and then the two zero bytes.
        QByteArray want = bytes({ 0xEE, c.payload.size() & 0xFF, c.payload.size() >> 8, seq, 0x0A,
            c.id & 0xFF, c.id >> 8 });
        want.append(c.payload);
        want.append(bytes({ 0, 0 }));
        // Comparing space-separated hex makes a mismatch show byte by byte in the failure message.
        EXPECT_EQ(sent[0].toHex(' '), want.toHex(' '));
    }
}

TEST_F(KVTProtocolSend, ValueThatDoesNotFitFailsBeforeNumbering)
{
    const std::vector<std::pair<const char*, std::function<void(KVTProtocol&)>>> cases = {
        { "u8 256", [](KVTProtocol& p) { p.set_load_type_cmd(256); } },
        { "u8 negative", [](KVTProtocol& p) { p.switch_protocol_online_cmd(-1); } },
        { "u16 negative", [](KVTProtocol& p) { p.set_online_voltage_current_cmd(1, -5, 0); } },
        { "u16 65536", [](KVTProtocol& p) { p.set_online_voltage_current_cmd(1, 0, 65536); } },
        { "u8 of a u16 builder",
            [](KVTProtocol& p) { p.set_online_voltage_current_cmd(256, 0, 0); } },
        { "s16 32768", [](KVTProtocol& p) { p.set_online_compensation_cmd(0, 0, 32768); } },
        { "s16 -32769", [](KVTProtocol& p) { p.set_fod_compensation_cmd(0, 0, 0, -32769); } },
        { "s16 of compensation",
            [](KVTProtocol& p) { p.set_compensation_cmd(0, false, 40000, 0, 0); } },
        { "u32 negative", [](KVTProtocol& p) { p.set_device_id_cmd(-1); } },
        { "u32 2^32", [](KVTProtocol& p) { p.set_device_id_cmd(0x100000000LL); } },
        { "u8 pair", [](KVTProtocol& p) { p.set_ask_settings_cmd(0, 300); } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // Each out-of-range argument must throw before anything reaches the callback.
        EXPECT_THROW(c.second(proto), kvt::PackingError);
        EXPECT_TRUE(sent.empty());
    }
    // After eleven failed calls the first good frame is still number 1.
    proto.check_sn_cmd();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(sent[0][3]), 1u) << "failed builders used no number";
}

TEST_F(KVTProtocolSend, LongPacketIsCutToThirtyTwoBytesWithWarning)
{
    QByteArray packet;
    // 33 bytes valued 1 to 33, one more than the limit.
    for (int i = 0; i < 33; ++i)
        packet.append(static_cast<char>(i + 1));
    {
        kvt::test::LogCapture log;
        proto.send_data_packet_cmd(packet);
        EXPECT_EQ(log.count("warning", "Data packet too long, truncating to 32 bytes"), 1);
    }
    ASSERT_EQ(sent.size(), 1u);
    // Nine bytes of framing plus the 32 kept; the length byte reads 32 and the kept payload starts
    // at offset 7.
    EXPECT_EQ(sent[0].size(), 9 + 32);
    EXPECT_EQ(sent[0][1], 32);
    EXPECT_EQ(sent[0].mid(7, 32), packet.left(32));

    kvt::test::LogCapture log;
    // Exactly 32 bytes is within the limit, so it is sent unchanged and without the warning.
    proto.send_data_packet_cmd(packet.left(32));
    EXPECT_EQ(log.count_prefix("Data packet too long"), 0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].mid(7, 32), packet.left(32));
}

TEST_F(KVTProtocolSend, SendingIsLoggedAtDebugWithIdAndFrame)
{
    kvt::test::LogCapture log;
    proto.check_sn_cmd();
    // The id appears as four hex digits and the frame as lowercase hex without spaces.
    EXPECT_EQ(log.count("debug", "Sending command 0005: ee0100010a0500000000"), 1);
}

TEST_F(KVTProtocolSend, SequenceWrapsFrom255ToZeroAndObjectsNumberIndependently)
{
    // 254 frames take 1 to 254, so the two check_sn frames carry 255 and then 0.
    advance_to(255);
    proto.check_sn_cmd();
    proto.check_sn_cmd();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(sent[0][3]), 255u);
    EXPECT_EQ(static_cast<unsigned char>(sent[1][3]), 0u);

    // A second object starts its own count at 1, and proto goes on from 0 to 1 unaffected by it.
    KVTProtocol other;
    QByteArray other_frame;
    other.set_send_data_callback([&](const QByteArray& f) { other_frame = f; });
    other.check_version_cmd();
    EXPECT_EQ(static_cast<unsigned char>(other_frame[3]), 1u);
    proto.check_sn_cmd();
    EXPECT_EQ(static_cast<unsigned char>(sent.back()[3]), 1u);
}

TEST(KVTProtocolNoSink, BuilderWithoutCallbackStillUsesUpANumber)
{
    KVTProtocol proto;
    // With no callback the frame is built and dropped without throwing, yet number 1 is used, so
    // the next frame is number 2.
    EXPECT_NO_THROW(proto.check_sn_cmd());
    std::vector<QByteArray> sent;
    proto.set_send_data_callback([&](const QByteArray& f) { sent.push_back(f); });
    proto.check_sn_cmd();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(sent[0][3]), 2u);
}

TEST(KVTProtocolNoSink, SinkFailureReachesTheCaller)
{
    KVTProtocol proto;
    proto.set_send_data_callback(
        [](const QByteArray&) { throw std::runtime_error("port closed"); });
    // The exception thrown inside the callback comes out of the builder unchanged.
    try {
        proto.start_protocol_cmd();
        FAIL() << "expected the sink's failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "port closed");
    }
}

} // namespace
