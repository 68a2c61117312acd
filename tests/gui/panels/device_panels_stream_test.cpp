// Frames through the panels: each frame's temperatures land in its own sample's row, labels
// follow the latest frame once per poll tick, and the queries work through real frames from the
// emulated tester, also split or mixed with the live stream.
#include "kvt_emulator_frames.h"
#include "panels_host.h"
#include "store_peek.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kvt;
using emulator::KvtEmulator;

namespace {

FrameTemperatureValues temps_of(int k)
{
    return { 20.0 + k, 40.0 + k, 60.0 + k, 80.0 + k, 100.0 + k };
}

void expect_row_temps(const SampleRings& rings, int row, int k)
{
    const FrameTemperatureValues t = temps_of(k);
    EXPECT_EQ(rings.at(SampleRings::CoreTemp, row), t.core) << "row " << row;
    EXPECT_EQ(rings.at(SampleRings::EloadTemp, row), t.eload) << "row " << row;
    EXPECT_EQ(rings.at(SampleRings::ExtProbeTemp, row), t.ext_probe) << "row " << row;
    EXPECT_EQ(rings.at(SampleRings::BridgeTemp, row), t.bridge) << "row " << row;
    EXPECT_EQ(rings.at(SampleRings::CoilTemp, row), t.coil) << "row " << row;
}

/// Stores sample k as the bridge would (voltage k, time k).
void store_sample(RealtimeData& data, int k)
{
    data.append_sample(k, 0, k, 1e7, false);
}

TEST(FrameTemperatures, JoinTheirSampleInEitherOrder)
{
    for (const bool sample_first : { true, false }) {
        SCOPED_TRACE(sample_first ? "sample first" : "temperatures first");
        RealtimeData data(4);
        FrameTemperatures writer(data);
        // Ten frames through a ring of four; frame 6 stores no sample (a failed bridge).
        for (int k = 0; k < 10; ++k) {
            const auto store = [&] {
                const std::uint64_t before = writer.rows_appended();
                if (k != 6)
                    store_sample(data, k);
                writer.sample_done(before);
            };
            if (sample_first) {
                store();
                writer.temperatures(temps_of(k));
            } else {
                writer.temperatures(temps_of(k));
                store();
            }
        }
        const SampleRings rings = test::peek(data).rings;
        ASSERT_EQ(rings.size(), 4);
        for (int row = 0; row < 4; ++row) {
            const int k = static_cast<int>(rings.at(SampleRings::Voltage, row));
            expect_row_temps(rings, row, k);
        }
        EXPECT_EQ(rings.at(SampleRings::Voltage, 3), 9.0);
        EXPECT_EQ(rings.at(SampleRings::Voltage, 2), 8.0);
        EXPECT_EQ(rings.at(SampleRings::Voltage, 1), 7.0);
        EXPECT_EQ(rings.at(SampleRings::Voltage, 0), 5.0);
    }
}

TEST(FrameTemperatures, ClearedRingIsNotWrittenByAnOldFrame)
{
    RealtimeData data(8);
    FrameTemperatures writer(data);
    const std::uint64_t before = writer.rows_appended();
    store_sample(data, 1);
    writer.sample_done(before);
    data.clear(8, 0.0);
    // A new sample takes row 0 again before the old frame's temperatures arrive.
    store_sample(data, 2);
    writer.temperatures(temps_of(1));
    const SampleRings rings = test::peek(data).rings;
    ASSERT_EQ(rings.size(), 1);
    EXPECT_EQ(rings.at(SampleRings::CoreTemp, 0), 0.0);
    EXPECT_EQ(rings.at(SampleRings::CoilTemp, 0), 0.0);
}

class PanelStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        since_plug_in.start();
        emu = std::make_unique<KvtEmulator>(enumerator.get());
        emu->set_live_period(0.002);
        emu->set_extended_period(0.05);
    }

    void TearDown() override
    {
        EXPECT_TRUE(emu->violations().isEmpty()) << s(emu->violations().join('\n'));
    }

    /// A round trip to the emulator's thread: the settings made before it apply to every host
    /// frame sent after it.
    void settle() const { emu->send_raw(QByteArray()); }

    static bool wait_for(const std::function<bool()>& pred, int ms = 5000)
    {
        return QTest::qWaitFor(pred, ms);
    }

    std::vector<std::string> version_labels() const
    {
        return { s(host.ui.fw_ver_lb->text()), s(host.ui.bl_ver->text()),
            s(host.ui.hw_lb->text()) };
    }

    QElapsedTimer since_plug_in; // started before the emulator plugs itself in
    emulator::ScopedFakeEnumerator enumerator;
    std::unique_ptr<KvtEmulator> emu;
    test::PanelsHost host { 300 };
    DevicePanels panels { host.ui, host.data, host };
};

/// A full live frame for frame k: output voltage 1000 + k mV, temperatures temps_of(k).
QByteArray live_frame(int k)
{
    QByteArray p = emulator::full_live_payload(static_cast<std::uint32_t>(k), 1000 + k, 500, 3);
    const FrameTemperatureValues t = temps_of(k);
    const double values[] = { t.core, t.eload, t.ext_probe, t.bridge, t.coil };
    for (int i = 0; i < 5; ++i) {
        const int v = static_cast<int>(values[i]);
        p[13 + 2 * i] = static_cast<char>(v & 0xFF);
        p[14 + 2 * i] = static_cast<char>(v >> 8);
    }
    return emulator::encode_device_frame(static_cast<std::uint8_t>(k), emulator::kLiveData, p);
}

TEST_F(PanelStream, EachFrameWritesTheRowOfItsOwnSample)
{
    auto handle = host.connect_to(emu->port(), panels, false);
    host.poll.stop();
    KVTProtocol& protocol = *handle->kvt_protocol();
    // Bursts of frames in one chunk, and frames split across chunks, as reads deliver them.
    QByteArray burst;
    for (int k = 0; k < 12; ++k)
        burst += live_frame(k);
    protocol.process_received_data(burst);
    const QByteArray split = live_frame(12) + live_frame(13);
    protocol.process_received_data(split.left(20));
    protocol.process_received_data(split.mid(20, 30));
    protocol.process_received_data(split.mid(50));
    EXPECT_EQ(host.full_emits, 0) << "labels wait for the end of the tick";
    QCoreApplication::processEvents();
    EXPECT_EQ(host.full_emits, 1) << "one label update for the whole tick";
    EXPECT_EQ(s(host.ui.run_time_lb->text()), "00:00:13");
    EXPECT_EQ(s(host.ui.core_temp_lb->text()), "33.0°C");
    EXPECT_EQ(s(host.ui.coil_temp_lb->text()), "113.0°C");

    const SampleRings rings = test::peek(host.data).rings;
    ASSERT_EQ(rings.size(), 14);
    for (int row = 0; row < 14; ++row) {
        SCOPED_TRACE(row);
        const int k = static_cast<int>(rings.at(SampleRings::Voltage, row) * 1000 + 0.5) - 1000;
        EXPECT_EQ(k, row);
        expect_row_temps(rings, row, k);
    }
}

TEST_F(PanelStream, LabelsFollowTheLatestFrameOncePerTick)
{
    emu->set_live_period(0.0005);
    host.connect_to(emu->port(), panels);
    ASSERT_TRUE(wait_for([&] { return host.samples >= 1500 && host.extended_emits >= 3; }));
    emu->stall(-1);
    // Every frame sent has come in, and a tick has ended since: the labels had their last update.
    ASSERT_TRUE(
        wait_for([&] { return host.samples == static_cast<int>(emu->live_frames_sent()); }));
    const int ticks = host.ticks;
    ASSERT_TRUE(wait_for([&] { return host.ticks > ticks; }));
    QCoreApplication::processEvents();
    EXPECT_LE(host.full_emits, host.ticks);
    EXPECT_GT(host.samples, 3 * host.full_emits) << "labels are not written per frame";

    // The tester sends the seconds it has run, not its frame count: the 1,500 frames above
    // took well under the timeout.
    EXPECT_LE(emu->last_run_time_s(), static_cast<std::uint32_t>(since_plug_in.elapsed() / 1000));
    EXPECT_EQ(s(host.ui.run_time_lb->text()), s(format_run_time(emu->last_run_time_s())));
    EXPECT_EQ(s(host.ui.test_protocol_lb->text()), "EPP");
    EXPECT_EQ(s(host.ui.freq_lb->text()), "128.0kHz");
    EXPECT_EQ(s(host.ui.ce_lb->text()), "0");
    EXPECT_EQ(s(host.ui.core_temp_lb->text()), "35.0°C");
    EXPECT_EQ(s(host.ui.eload_temp_lb->text()), "30.0°C");
    EXPECT_EQ(s(host.ui.ext_probe_temp_lb->text()), "25.0°C");
    EXPECT_EQ(s(host.ui.bridge_temp_lb->text()), "40.0°C");
    EXPECT_EQ(s(host.ui.coil_temp_lb->text()), "33.0°C");
    EXPECT_EQ(s(host.ui.signal_strength_lb->text()), "78%");
    EXPECT_EQ(s(host.ui.potential_power_lb->text()), "15.0W");
    EXPECT_EQ(s(host.ui.manufacturer_id_lb->text()), "0x0042");
    EXPECT_EQ(s(host.ui.nrs_value_lb->text()), "90%");

    // Every stored row carries its frame's temperatures, none is left at 0.
    const SampleRings rings = test::peek(host.data).rings;
    ASSERT_EQ(rings.size(), 300);
    for (int row = 0; row < 300; ++row) {
        ASSERT_EQ(rings.at(SampleRings::CoreTemp, row), 35.0) << row;
        ASSERT_EQ(rings.at(SampleRings::CoilTemp, row), 33.0) << row;
    }
}

TEST_F(PanelStream, QueriesReadAnswersAmongLiveFrames)
{
    struct Case
    {
        const char* name;
        int split;
        int coalesce;
    };

    const Case cases[] = { { "whole frames", 1, 1 }, { "split in three", 3, 1 },
        { "four frames a write", 1, 4 }, { "split and coalesced", 2, 3 } };
    emu->set_live_period(0.005);
    host.connect_to(emu->port(), panels);
    const QByteArray sns[] = { "KVT01A24010001", "SN-0002", "SN_0003", "AB12345678" };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emu->set_split_writes(c.split);
        emu->set_coalesced_writes(c.coalesce);
        const QByteArray sn = sns[index];
        const QByteArray app = "V2.1." + QByteArray::number(index++);
        emu->set_serial_number(sn);
        emu->set_versions(app, "BL1.0.3", "HW1.2");
        settle();
        const int samples_before = host.samples;
        panels.query_device_sn();
        panels.query_device_version();
        ASSERT_TRUE(
            wait_for([&] { return !panels.sn_query().busy() && !panels.version_query().busy(); }));
        EXPECT_EQ(s(host.ui.SN_let->text()), sn.toStdString());
        EXPECT_EQ(
            version_labels(), (std::vector<std::string> { app.toStdString(), "BL1.0.3", "HW1.2" }));
        EXPECT_EQ(panels.sn_query().retry_count(), 0);
        EXPECT_EQ(panels.version_query().retry_count(), 0);
        EXPECT_GT(host.samples, samples_before) << "the stream ran beside the queries";
    }
}

} // namespace
