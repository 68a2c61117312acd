/*
 * Feeds device frames built by device_frame into KVTProtocol::process_received_data and checks
 * what the decoder stores and reports. Command id 1 carries live measurements in two layouts, a
 * full 33-byte payload and a short one of 13 to 32 bytes. Each layout updates the public
 * latest-value fields and the record behind get_full_default_data in raw units, then calls the
 * realtime callback with raw integers and the full-data callback with a FullData scaled to units.
 * Command id 2 carries extended data whose first byte picks the sub-type; it is kept in
 * extended_data, and its negotiated power scales the mode-2 power of later live frames. Several
 * log lines are throttled by counters kept in the object, so the tests count how many times a line
 * appears.
 */
#include "kvt_protocol.h"
#include "kvt_protocol_test_frames.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using kvt::FullData;
using kvt::KVTProtocol;
using namespace kvt::test;

namespace {

// Arguments of one realtime callback in the order the callback receives them: output voltage,
// rectified voltage, current, mode.
struct Realtime
{
    int vout, vrect, isence, mode;

    bool operator==(const Realtime& o) const
    {
        return vout == o.vout && vrect == o.vrect && isence == o.isence && mode == o.mode;
    }
};

class KVTProtocolLive : public ::testing::Test
{
protected:
    // Each callback only records what it gets; the extended callback keeps just the address,
    // because the record it is passed is the one held inside proto.
    void SetUp() override
    {
        proto.set_realtime_data_callback([this](int vout, int vrect, int isence, int mode) {
            realtime.push_back({ vout, vrect, isence, mode });
        });
        proto.set_full_data_callback([this](const FullData& d) { full.push_back(d); });
        proto.set_extended_data_callback(
            [this](const kvt::KVTExtendedData& e) { extended_calls.push_back(&e); });
    }

    void feed(int cmd, const QByteArray& payload)
    {
        proto.process_received_data(device_frame(cmd, payload));
    }

    // Sends an extended frame of sub-type 1 with signal byte 255, potential power 0 and the given
    // negotiated power, padded to 16 bytes; mode-2 live frames decoded after it scale by this
    // value.
    void feed_nego_power(int nego_power)
    {
        QByteArray epp = bytes({ 1, 255 });
        append_u16(epp, 0);
        append_u16(epp, nego_power);
        epp.append(QByteArray(10, '\0'));
        feed(2, epp);
    }

    KVTProtocol proto;
    std::vector<Realtime> realtime;
    std::vector<FullData> full;
    std::vector<const kvt::KVTExtendedData*> extended_calls;
};

TEST_F(KVTProtocolLive, FullFrameFillsRecordLatestValuesAndDictInOrder)
{
    FullLive v;
    v.vrect = 5100;
    v.vout = 5000;
    v.isence = 1500;
    v.mode = 3;
    v.opfreq = 127;
    v.cep = -3;
    v.rpp = 4500;
    v.core_temp = 31;
    v.eload_temp = 32;
    v.ext_probe_temp = 33;
    v.bridge_temp = 34;
    v.coil_temp = 35;
    v.run_time = 0x01020304;
    v.wh = 1234;
    v.mah = 567;
    v.power_off_count = 9;
    const QByteArray frame = device_frame(1, full_live_payload(v));
    // device_frame gives 9 + 33 = 42 bytes, but the length field reads 0x23 = 35, two more than
    // the payload, and the sequence is 7; host frames instead carry the bare payload size.
    ASSERT_EQ(frame.size(), 42);
    ASSERT_EQ(frame.left(7), bytes({ 0xEE, 0x23, 0x00, 0x07, 0x0A, 0x01, 0x00 }));
    proto.process_received_data(frame);

    // The record keeps the values as sent; only the FullData passed to the callback is scaled.
    const auto& r = proto.get_full_default_data();
    EXPECT_EQ(r.vrect, 5100);
    EXPECT_EQ(r.vout, 5000);
    EXPECT_EQ(r.isence, 1500);
    EXPECT_EQ(r.mode, 3);
    EXPECT_EQ(r.opfreq, 127);
    EXPECT_EQ(r.cep, -3);
    EXPECT_DOUBLE_EQ(r.rpp, 4500);
    EXPECT_EQ(r.core_temp, 31);
    EXPECT_EQ(r.eload_temp, 32);
    EXPECT_EQ(r.ext_probe_temp, 33);
    EXPECT_EQ(r.bridge_temp, 34);
    EXPECT_EQ(r.coil_temp, 35);
    EXPECT_EQ(r.run_time, 0x01020304u);
    EXPECT_EQ(r.wh, 1234);
    EXPECT_EQ(r.mah, 567);
    EXPECT_EQ(r.power_off_count, 9);

    EXPECT_EQ(proto.vout_data, 5000);
    EXPECT_EQ(proto.vrect_data, 5100);
    EXPECT_EQ(proto.isence_data, 1500);
    EXPECT_EQ(proto.mode_data, 3);
    // temp_data follows the core temperature.
    EXPECT_EQ(proto.temp_data, 31);
    EXPECT_EQ(proto.opferq_data, 127);
    EXPECT_EQ(proto.cep_data, -3);
    EXPECT_DOUBLE_EQ(proto.rpp_data, 4500);

    ASSERT_EQ(realtime.size(), 1u);
    EXPECT_EQ(realtime[0], (Realtime { 5000, 5100, 1500, 3 })) << "output voltage comes first";
    ASSERT_EQ(full.size(), 1u);
    const FullData& d = full[0];
    // Voltages, current, power and energy are divided by 1000, so 5100 becomes 5.1, 4500 becomes
    // 4.5 and 1234 becomes 1.234; temperatures, counts and run time pass unchanged.
    EXPECT_DOUBLE_EQ(d.vrect, 5.1);
    EXPECT_DOUBLE_EQ(d.vout, 5.0);
    EXPECT_DOUBLE_EQ(d.isence, 1.5);
    EXPECT_EQ(d.mode, 3);
    EXPECT_EQ(d.opfreq, 127);
    EXPECT_EQ(d.cep, -3);
    EXPECT_DOUBLE_EQ(d.rpp, 4.5);
    EXPECT_DOUBLE_EQ(d.core_temp, 31);
    EXPECT_DOUBLE_EQ(d.eload_temp, 32);
    EXPECT_DOUBLE_EQ(d.ext_probe_temp, 33);
    EXPECT_DOUBLE_EQ(d.bridge_temp, 34);
    EXPECT_DOUBLE_EQ(d.coil_temp, 35);
    EXPECT_EQ(d.run_time, 0x01020304u);
    EXPECT_DOUBLE_EQ(d.wh, 1.234);
    EXPECT_EQ(d.mah, 567);
    EXPECT_EQ(d.power_off_count, 9);
    EXPECT_FALSE(proto._data_update_logged) << "full frames never set the flag";
}

TEST_F(KVTProtocolLive, FullFrameReceivedPowerScalesByMode)
{
    struct Case
    {
        const char* name;
        int nego_power; // 0: no extended frame before
        int mode;
        int raw;
        int cep_byte;
        double record_mw;
        double dict_w;
        int cep;
    };

    // Mode 1 maps a byte onto 0 to 10000 (255 gives 10000, 51 gives 2000); mode 2 takes raw/65535
    // of the stored negotiated power times 1000, so 65535 with 30 stored gives 30000 and with none
    // stored gives 0; modes 0 and 3 keep the raw value. The cep byte is read as signed, so 0xFF is
    // -1 and 0x80 is -128.
    const std::vector<Case> cases = {
        { "mode 1 full scale", 0, 1, 255, 0, 10000, 10.0, 0 },
        { "mode 1 half", 0, 1, 51, 0, 2000, 2.0, 0 },
        { "mode 2 with nego power", 30, 2, 65535, 0, 30000, 30.0, 0 },
        { "mode 2 without nego power", 0, 2, 65535, 0, 0, 0.0, 0 },
        { "mode 3 raw", 0, 3, 4500, 0xFF, 4500, 4.5, -1 },
        { "mode 0 raw", 0, 0, 7, 0x80, 7, 0.007, -128 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVTProtocol p;
        std::vector<FullData> got;
        p.set_full_data_callback([&](const FullData& d) { got.push_back(d); });
        if (c.nego_power > 0) {
            QByteArray epp = bytes({ 1, 255 });
            append_u16(epp, 0);
            append_u16(epp, c.nego_power);
            epp.append(QByteArray(10, '\0'));
            p.process_received_data(device_frame(2, epp));
        }
        FullLive v;
        v.mode = c.mode;
        v.rpp = c.raw;
        v.cep = c.cep_byte;
        // Mode-2 frames print a power line to stdout; capturing it keeps it out of the test
        // output.
        testing::internal::CaptureStdout();
        p.process_received_data(device_frame(1, full_live_payload(v)));
        testing::internal::GetCapturedStdout();
        EXPECT_DOUBLE_EQ(p.get_full_default_data().rpp, c.record_mw);
        EXPECT_DOUBLE_EQ(p.rpp_data, c.record_mw);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_DOUBLE_EQ(got[0].rpp, c.dict_w);
        EXPECT_EQ(got[0].cep, c.cep);
    }
}

TEST_F(KVTProtocolLive, ModeTwoPowerLineIsPrintedForTheFirstFrameThenThrottled)
{
    FullLive v;
    v.mode = 2;
    v.rpp = 65535;
    const QByteArray frame = device_frame(1, full_live_payload(v));
    // Of 10000 identical mode-2 frames only the first and the 10000th print the line, while all of
    // them still reach the realtime callback.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 10000; ++i)
        proto.process_received_data(frame);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "Negotiated power: 65535, Extended nego power: 30.0\n";
    EXPECT_EQ(out, line + line) << "the 1st and the 10000th frame";
    EXPECT_EQ(realtime.size(), 10000u);
}

TEST_F(KVTProtocolLive, ShortFrameFillsLatestValuesAndPartialDict)
{
    struct Case
    {
        const char* name;
        int size;
        int mode;
        int raw_rpp;
        double rpp_mw;
    };

    // 15 bytes is the legacy size and carries power; 13 and 14 bytes carry none, so power is 0; 32
    // is still one below the full size. In these cases legacy mode 2 turns 30000 into 10000, mode
    // 1 maps 255 to 10000 and mode 4 keeps the raw value.
    const std::vector<Case> cases = {
        { "legacy 15 bytes mode 2", 15, 2, 30000, 10000 },
        { "14 bytes has no power", 14, 2, 30000, 0 },
        { "13 bytes has no power", 13, 1, 255, 0 },
        { "legacy mode 1", 15, 1, 255, 10000 },
        { "legacy mode 4 raw", 15, 4, 4500, 4500 },
        { "32 bytes still short", 32, 1, 51, 2000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVTProtocol p;
        std::vector<Realtime> rt;
        std::vector<FullData> got;
        p.set_realtime_data_callback([&](int a, int b, int i, int m) {
            rt.push_back({ a, b, i, m });
        });
        p.set_full_data_callback([&](const FullData& d) { got.push_back(d); });
        // Arguments after the size are vrect, vout, isence, mode, temperature, frequency, cep and
        // power.
        p.process_received_data(device_frame(
            1, short_live_payload(c.size, 5200, 5000, 800, c.mode, 40, 128, -2, c.raw_rpp)));
        EXPECT_EQ(p.vrect_data, 5200);
        EXPECT_EQ(p.vout_data, 5000);
        EXPECT_EQ(p.isence_data, 800);
        EXPECT_EQ(p.mode_data, c.mode);
        EXPECT_EQ(p.temp_data, 40) << "temperature comes before frequency in the short layout";
        EXPECT_EQ(p.opferq_data, 128);
        EXPECT_EQ(p.cep_data, -2);
        EXPECT_DOUBLE_EQ(p.rpp_data, c.rpp_mw);
        // Unlike full frames, short ones set _data_update_logged.
        EXPECT_TRUE(p._data_update_logged);
        ASSERT_EQ(rt.size(), 1u);
        EXPECT_EQ(rt[0], (Realtime { 5000, 5200, 800, c.mode }));
        ASSERT_EQ(got.size(), 1u);
        const FullData& d = got[0];
        EXPECT_DOUBLE_EQ(d.vrect, 5.2);
        EXPECT_DOUBLE_EQ(d.vout, 5.0);
        EXPECT_DOUBLE_EQ(d.isence, 0.8);
        EXPECT_EQ(d.opfreq, 128);
        EXPECT_EQ(d.cep, -2);
        EXPECT_DOUBLE_EQ(d.rpp, c.rpp_mw / 1000);
        EXPECT_DOUBLE_EQ(d.core_temp, 40);
        // The short layout has no other temperatures, energy or counters, so those FullData fields
        // stay 0.
        EXPECT_DOUBLE_EQ(d.eload_temp + d.ext_probe_temp + d.bridge_temp + d.coil_temp + d.wh, 0.0);
        EXPECT_EQ(d.run_time + d.mah + d.power_off_count, 0u);
        // get_default_data shows the same frame under its own field names.
        EXPECT_EQ(p.get_default_data().vol, 5000);
        EXPECT_EQ(p.get_default_data().opmode, c.mode);
    }
}

TEST_F(KVTProtocolLive, ShortFrameLogsFirstUpdateAndEveryFiftiethAndNonStandardLengthOnce)
{
    LogCapture log;
    // Fifty-one 13-byte frames with vout 4000 to 4050: the numbered update line appears for the
    // 1st and the 51st, the first and then each 50th, while the length notes appear once.
    for (int i = 0; i < 51; ++i)
        feed(1, short_live_payload(13, 1, 4000 + i, 100, 1, 0, 0, 0, 0));
    EXPECT_EQ(log.count("info", "KVT protocol data updated: vout=4000, isence=100"), 1);
    EXPECT_EQ(log.count("info", "KVT protocol data update #1: vout=4000, isence=100"), 1);
    EXPECT_EQ(log.count("info", "KVT protocol data update #51: vout=4050, isence=100"), 1);
    EXPECT_EQ(log.count_prefix("KVT protocol data update #"), 2);
    EXPECT_EQ(log.count("info",
                  "Non-standard payload length detected: 13 bytes (expected 15). Using "
                  "compatibility mode."),
        1);
    EXPECT_EQ(log.count("info", "Parsed data: vrect=1, vout=4000, isence=100"), 1);
    EXPECT_EQ(log.count("warning", "Received unexpected 0x0001 data length: 13 bytes"), 1)
        << "the first, then throttled";
}

TEST_F(KVTProtocolLive, TooShortLiveFrameStoresNothingAndWarnsEveryHundredth)
{
    LogCapture log;
    // The empty payload is warning 1 and the hundredth 12-byte payload is warning 101, so one
    // counter covers each too-short frame and the warning repeats every 100; 13 bytes is the least
    // any layout accepts.
    feed(1, QByteArray());
    for (int i = 0; i < 100; ++i)
        feed(1, bytes({ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }));
    EXPECT_TRUE(realtime.empty());
    EXPECT_TRUE(full.empty());
    EXPECT_EQ(proto.vout_data, 0);
    EXPECT_FALSE(proto._data_update_logged);
    EXPECT_EQ(log.count("warning",
                  "Payload too short for any parsing: got 0 bytes, need at least 13 (warning #1)"),
        1);
    EXPECT_EQ(log.count("debug", "Payload content: empty"), 1);
    EXPECT_EQ(
        log.count("warning",
            "Payload too short for any parsing: got 12 bytes, need at least 13 (warning #101)"),
        1);
    EXPECT_EQ(log.count("debug", "Payload content: 0102030405060708090a0b0c"), 1);
    EXPECT_EQ(log.count_prefix("Payload too short"), 2);
}

TEST_F(KVTProtocolLive, PerFrameInfoLineIsThrottled)
{
    const QByteArray frame = device_frame(1, full_live_payload(FullLive {}));
    const QByteArray legacy = device_frame(1, short_live_payload(15, 1, 2, 3, 0, 0, 0, 0, 0));
    LogCapture log;
    // 9999 full frames and then a legacy one: the per-layout info line is printed on the first
    // live frame and again on the 10000th whatever its layout, so one counter spans both layouts.
    // The debug lines with length 35 match the 1st and the 1000th to 9000th full frames, since the
    // 10000th is legacy and reports another length.
    for (int i = 0; i < 9999; ++i)
        proto.process_received_data(frame);
    proto.process_received_data(legacy);
    EXPECT_EQ(log.count("info", "Received full 33-byte 0x0001 data - using complete parsing"), 1);
    EXPECT_EQ(
        log.count("info", "Received legacy 15-byte 0x0001 data - using compatibility parsing"), 1)
        << "the 10000th live frame";
    EXPECT_EQ(log.count("debug", "Received - Length: 35, Seq: 7, CRC8: 0A, CMD: 0001"), 10)
        << "the 1st and every 1000th frame";
    EXPECT_EQ(log.count("debug", "Processing CMD: 0001, Payload Length: 33"), 10);
    EXPECT_EQ(realtime.size(), 10000u);
}

TEST_F(KVTProtocolLive, CallbackFailuresAreLoggedAndDecodingGoesOn)
{
    KVTProtocol p;
    int full_calls = 0;
    p.set_realtime_data_callback(
        [](int, int, int, int) { throw std::runtime_error("store full"); });
    p.set_full_data_callback([&](const FullData&) {
        ++full_calls;
        throw std::runtime_error("label gone");
    });
    p.set_extended_data_callback(
        [](const kvt::KVTExtendedData&) { throw std::runtime_error("panel gone"); });
    LogCapture log;
    // Three frames in one buffer are decoded in turn although each callback throws; each failure
    // is logged at error level, and the legacy frame's full-data failure under its own message.
    QByteArray chunk = device_frame(1, full_live_payload(FullLive {}));
    chunk += device_frame(1, short_live_payload(15, 0, 0, 0, 0, 0, 0, 0, 0));
    chunk += device_frame(2, bytes({ 0, 0, 0, 0 }));
    EXPECT_NO_THROW(p.process_received_data(chunk));
    EXPECT_EQ(full_calls, 2) << "a failing realtime callback does not stop the full-data callback";
    EXPECT_EQ(log.count("error", "Realtime data callback error: store full"), 2);
    EXPECT_EQ(log.count("error", "Full data callback error: label gone"), 1);
    EXPECT_EQ(log.count("error", "Legacy full data callback error: label gone"), 1);
    EXPECT_EQ(log.count("error", "Error in extended data callback: panel gone"), 1);
}

TEST_F(KVTProtocolLive, ExtendedDataBySubType)
{
    struct Case
    {
        const char* name;
        QByteArray payload;
        kvt::KVTExtendedData want;
    };

    kvt::KVTExtendedData bpp;
    bpp.protocol_type = 0;
    bpp.signal_strength_percent = 100;
    bpp.nego_power = 0x0105;
    kvt::KVTExtendedData epp;
    epp.protocol_type = 1;
    epp.signal_strength_percent = 50;
    epp.potential_power = 30;
    epp.nego_power = 24;
    epp.qi_version = 0x13;
    epp.manufacturer_id = 0x1234;
    epp.support_auth = true;
    epp.support_duplex = false;
    epp.support_outband = true;
    epp.support_wpid = true;
    epp.nrs_value = 88;
    kvt::KVTExtendedData mpp;
    mpp.protocol_type = 2;
    mpp.signal_strength_percent = 78;
    mpp.potential_power = 500;
    mpp.nego_power = 150;
    mpp.device_id = 0xBEEF;
    mpp.power_limit_reason = 3;
    mpp.ecap_calibration_support = true;
    mpp.buffer_size = 64;
    mpp.concurrent_streams = 2;
    mpp.g_coil_rx = 0x0201;
    mpp.app_value = 7;
    mpp.uid_value = 9;
    // BPP reads the signal byte and a little-endian nego power of 0x0105; the EPP payload is 14
    // bytes and the MPP payload 16. Signal bytes 255, 128 and 200 give 100, 50 and 78 percent, and
    // fields a sub-type lacks keep their defaults in both the record and want.
    const std::vector<Case> cases = {
        { "bpp", bytes({ 0, 255, 0x05, 0x01 }), bpp },
        { "epp", bytes({ 1, 128, 30, 0, 24, 0, 0x13, 0x34, 0x12, 1, 0, 5, 255, 88 }), epp },
        { "mpp", bytes({ 2, 200, 0xF4, 0x01, 150, 0, 0xEF, 0xBE, 3, 1, 64, 2, 0x01, 0x02, 7, 9 }),
            mpp },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVTProtocol p;
        int calls = 0;
        p.set_extended_data_callback([&](const kvt::KVTExtendedData& e) {
            ++calls;
            // The callback is handed the stored record itself, not a copy.
            EXPECT_EQ(&e, &p.get_extended_data()) << "the record itself";
        });
        p.process_received_data(device_frame(2, c.payload));
        const auto& e = p.extended_data;
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(e.protocol_type, c.want.protocol_type);
        EXPECT_EQ(e.signal_strength_percent, c.want.signal_strength_percent);
        EXPECT_EQ(e.nego_power, c.want.nego_power);
        EXPECT_EQ(e.potential_power, c.want.potential_power);
        EXPECT_EQ(e.qi_version, c.want.qi_version);
        EXPECT_EQ(e.manufacturer_id, c.want.manufacturer_id);
        EXPECT_EQ(e.support_auth, c.want.support_auth);
        EXPECT_EQ(e.support_duplex, c.want.support_duplex);
        EXPECT_EQ(e.support_outband, c.want.support_outband);
        EXPECT_EQ(e.support_wpid, c.want.support_wpid);
        EXPECT_EQ(e.nrs_value, c.want.nrs_value);
        EXPECT_EQ(e.device_id, c.want.device_id);
        EXPECT_EQ(e.power_limit_reason, c.want.power_limit_reason);
        EXPECT_EQ(e.ecap_calibration_support, c.want.ecap_calibration_support);
        EXPECT_EQ(e.buffer_size, c.want.buffer_size);
        EXPECT_EQ(e.concurrent_streams, c.want.concurrent_streams);
        EXPECT_EQ(e.g_coil_rx, c.want.g_coil_rx);
        EXPECT_EQ(e.app_value, c.want.app_value);
        EXPECT_EQ(e.uid_value, c.want.uid_value);
    }
}

TEST_F(KVTProtocolLive, SignalPercentIsTruncated)
{
    // Percent is byte * 100 / 255 rounded down: 128 gives 50.19 and so 50, 200 gives 78.4 and so
    // 78, 1 gives 0.
    const std::vector<std::pair<int, int>> cases = { { 255, 100 }, { 128, 50 }, { 1, 0 },
        { 200, 78 }, { 0, 0 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal byte " << c.first);
        feed(2, bytes({ 0, c.first, 0, 0 }));
        EXPECT_EQ(proto.extended_data.signal_strength_percent, c.second);
    }
}

TEST_F(KVTProtocolLive, ShortOrUnknownExtendedFrameChangesOnlyTheSubType)
{
    LogCapture log;
    // A BPP frame first sets nego power 20 and signal 100.
    feed(2, bytes({ 0, 255, 20, 0 }));
    ASSERT_EQ(proto.extended_data.nego_power, 20);
    // One byte short of the EPP size, so only protocol_type changes and signal, nego power and
    // flags keep the BPP frame's values.
    feed(2, bytes({ 1, 128, 30, 0, 24, 0, 0x13, 0x34, 0x12, 1, 0, 5, 255 })); // 13 bytes
    EXPECT_EQ(proto.extended_data.protocol_type, 1);
    EXPECT_EQ(proto.extended_data.signal_strength_percent, 100);
    EXPECT_EQ(proto.extended_data.nego_power, 20);
    EXPECT_FALSE(proto.extended_data.support_auth);
    // Sub-type 7 is not decoded beyond its first byte, even with 17 bytes present.
    feed(2, bytes({ 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }));
    EXPECT_EQ(proto.extended_data.protocol_type, 7);
    EXPECT_EQ(proto.extended_data.nego_power, 20);
    // An empty payload changes nothing and triggers no callback.
    feed(2, QByteArray());
    EXPECT_EQ(extended_calls.size(), 3u) << "an empty payload is ignored, the others all call back";
    EXPECT_EQ(log.count("debug", "Extended data parsed for type 00"), 1);
    EXPECT_EQ(log.count_prefix("Extended data parsed"), 1) << "the first, then throttled";
}

TEST_F(KVTProtocolLive, ModeTwoUsesTheNegotiatedPowerStoredLast)
{
    feed_nego_power(30);
    FullLive v;
    v.mode = 2;
    // 32767 of 65535 is about half the stored power: 15 with 30 stored, then 5 once 10 has been
    // stored.
    v.rpp = 65535 / 2;
    testing::internal::CaptureStdout();
    feed(1, full_live_payload(v));
    feed_nego_power(10);
    feed(1, full_live_payload(v));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(full.size(), 2u);
    EXPECT_NEAR(full[0].rpp, 15.0, 0.001);
    EXPECT_NEAR(full[1].rpp, 5.0, 0.001);
}

TEST_F(KVTProtocolLive, HostCommandIdIsReportedAsUnknown)
{
    LogCapture log;
    // Id 8 is the start_protocol command the host sends; coming from the device the decoder does
    // not know it, logs a warning and reports nothing.
    feed(8, bytes({ 0 }));
    EXPECT_EQ(log.count("warning", "Unknown command: 0008"), 1);
    EXPECT_TRUE(realtime.empty());
}

} // namespace
