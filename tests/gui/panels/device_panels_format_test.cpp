// What the status grid and the protocol pages show for a full-data dict and an extended record,
// on the real form.
#include "panels_host.h"

#include <QLabel>

#include <gtest/gtest.h>
#include <map>
#include <string>

using namespace kvt;

namespace {

// Each test gets its own host and panels; the labels start as the form leaves them and are
// rewritten through the same update calls the stream uses.
class PanelFormatting : public ::testing::Test
{
protected:
    test::PanelsHost host;
    // Declared after host so it is built from the host's form, data and host object, which already
    // exist; reordering these members would pass unbuilt references.
    DevicePanels panels { host.ui, host.data, host };
    PanelWidgets& ui = host.ui;
};

// Codes 3 to 5 share one name, 8 has its own fixed text, and any other code falls through to a
// name with the number in brackets, up to 65535.
TEST_F(PanelFormatting, ModeNamesIncludeUnknownCodes)
{
    const std::map<int, std::string> names { { 0, "No TX" }, { 1, "BPP" }, { 2, "EPP" },
        { 3, "MPP" }, { 4, "MPP" }, { 5, "MPP" }, { 6, "MPP_NEGO" }, { 7, "EPP_FAKE" },
        { 8, "UNKNOW" }, { 9, "UNKNOWN(9)" }, { 12, "UNKNOWN(12)" }, { 65535, "UNKNOWN(65535)" } };
    // Each code is checked twice: through the static name function and on the protocol label after
    // a full update, so both paths must give the same text.
    for (const auto& [mode, name] : names) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(s(DevicePanels::get_rx_mode_string(mode)), name);
        FullData d;
        d.mode = mode;
        panels.update_full_kvt_data(d);
        EXPECT_EQ(s(ui.test_protocol_lb->text()), name);
    }
}

// Hours keep counting past 24 instead of rolling into days: 3725 s is 1 h, 2 min and 5 s, and the
// largest 32-bit count, 4294967295 s, gives 1193046 h with 1695 s left, shown as 28:15.
TEST_F(PanelFormatting, RunTimeHoursAreNotWrapped)
{
    // The cases cover zero, one day less one second, exactly one day, a three-digit hour count and
    // the top of the unsigned range.
    const std::map<std::uint32_t, std::string> cases { { 0, "00:00:00" }, { 59, "00:00:59" },
        { 3725, "01:02:05" }, { 86399, "23:59:59" }, { 86400, "24:00:00" }, { 360000, "100:00:00" },
        { 4294967295u, "1193046:28:15" } };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        FullData d;
        d.run_time = seconds;
        panels.update_full_kvt_data(d);
        EXPECT_EQ(s(ui.run_time_lb->text()), text);
    }
}

// Each case sets only the grid fields, leaving the rest of the record at its defaults, and checks
// all eight labels.
TEST_F(PanelFormatting, StatusGridTexts)
{
    struct Case
    {
        int opfreq;
        int cep;
        double rpp;
        double temps[5];
        const char* freq;
        const char* ce;
        const char* power;
        const char* temp_texts[5];
    };

    // Frequency and temperatures take one decimal, power two with rounding (4.8765 gives 4.88,
    // 0.004 gives 0.00), and the CE value prints as a signed integer at both ends of -128 to 127.
    const Case cases[] = {
        { 127, -3, 4.8765, { 31, 0, 25.5, 100, 7 }, "127.0kHz", "-3", "4.88W",
            { "31.0°C", "0.0°C", "25.5°C", "100.0°C", "7.0°C" } },
        { 0, 0, 0.0, { 0, 0, 0, 0, 0 }, "0.0kHz", "0", "0.00W",
            { "0.0°C", "0.0°C", "0.0°C", "0.0°C", "0.0°C" } },
        { 65535, 127, 30.0, { 65535, 1, 2, 3, 4 }, "65535.0kHz", "127", "30.00W",
            { "65535.0°C", "1.0°C", "2.0°C", "3.0°C", "4.0°C" } },
        { 110, -128, 0.004, { 20, 21, 22, 23, 24 }, "110.0kHz", "-128", "0.00W",
            { "20.0°C", "21.0°C", "22.0°C", "23.0°C", "24.0°C" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq);
        FullData d;
        d.opfreq = c.opfreq;
        d.cep = c.cep;
        d.rpp = c.rpp;
        d.core_temp = c.temps[0];
        d.eload_temp = c.temps[1];
        d.ext_probe_temp = c.temps[2];
        d.bridge_temp = c.temps[3];
        d.coil_temp = c.temps[4];
        panels.update_full_kvt_data(d);
        EXPECT_EQ(s(ui.freq_lb->text()), c.freq);
        EXPECT_EQ(s(ui.ce_lb->text()), c.ce);
        EXPECT_EQ(s(ui.rpp_lb->text()), c.power);
        const QLabel* labels[] = { ui.core_temp_lb, ui.eload_temp_lb, ui.ext_probe_temp_lb,
            ui.bridge_temp_lb, ui.coil_temp_lb };
        // The object name is streamed with each failure so the wrong label is named in the output.
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(s(labels[k]->text()), c.temp_texts[k])
                << labels[k]->objectName().toStdString();
    }
}

/// Every protocol-page label, by object name.
std::map<std::string, std::string> protocol_page(const PanelWidgets& ui)
{
    // Seventeen labels, keyed by object name, so one map comparison shows every label that changed
    // and every one that did not.
    const QLabel* labels[] = { ui.signal_strength_lb, ui.nego_power_lb, ui.potential_power_lb,
        ui.manufacturer_id_lb, ui.support_ar_lb, ui.support_dup_lb, ui.support_ob_lb,
        ui.wpid_value_lb, ui.nrs_value_lb, ui.device_id_lb, ui.power_limit_reason_lb,
        ui.support_calibration_lb, ui.buffer_size_lb, ui.concurrent_streams_lb, ui.g_coil_rx_lb,
        ui.app_value_lb, ui.uid_value_lb };
    std::map<std::string, std::string> out;
    for (const QLabel* l : labels)
        out[l->objectName().toStdString()] = l->text().toStdString();
    return out;
}

// Each protocol type writes only its own labels; the expected map lists the changes, and
// everything else must still read the marker text afterwards.
TEST_F(PanelFormatting, ExtendedSubTypesWriteTheirOwnLabels)
{
    struct Case
    {
        const char* name;
        KVTExtendedData record;
        std::map<std::string, std::string> changed; // every other label keeps its text
    };

    KVTExtendedData bpp;
    bpp.protocol_type = 0;
    bpp.signal_strength_percent = 78;
    bpp.nego_power = 5;
    bpp.potential_power = 40; // not shown for BPP

    // EPP power values are shown at half their raw value with one decimal (30 gives 15.0W, 10
    // gives 5.0W), the manufacturer as four hex digits and the flags as YES or NO.
    KVTExtendedData epp;
    epp.protocol_type = 1;
    epp.signal_strength_percent = 100;
    epp.potential_power = 30;
    epp.nego_power = 10;
    epp.manufacturer_id = 0x42;
    epp.support_auth = true;
    epp.support_duplex = false;
    epp.support_outband = true;
    epp.support_wpid = false;
    epp.nrs_value = 90;
    epp.device_id = 0x1234; // MPP fields stay off the page

    // Copies the EPP record and changes only the edges: an odd raw power (31 gives 15.5W), zero
    // power and zero NRS, a four-digit manufacturer and every flag flipped.
    KVTExtendedData epp_odd = epp;
    epp_odd.potential_power = 31;
    epp_odd.nego_power = 0;
    epp_odd.manufacturer_id = 0xABCD;
    epp_odd.support_auth = false;
    epp_odd.support_duplex = true;
    epp_odd.support_outband = false;
    epp_odd.support_wpid = true;
    epp_odd.nrs_value = 0;

    // MPP powers are tenths (150 gives 15.0W, 125 gives 12.5W); device id takes four hex digits,
    // the limit reason, app and uid values two (0xF gives 0x0F), and the coil value four.
    KVTExtendedData mpp;
    mpp.protocol_type = 2;
    mpp.signal_strength_percent = 50;
    mpp.potential_power = 150;
    mpp.nego_power = 125;
    mpp.device_id = 0x1A;
    mpp.power_limit_reason = 0x0B;
    mpp.ecap_calibration_support = true;
    mpp.buffer_size = 200;
    mpp.concurrent_streams = 3;
    mpp.g_coil_rx = 0xBEEF;
    mpp.app_value = 0xF;
    mpp.uid_value = 0xFF;
    mpp.manufacturer_id = 0x99; // EPP fields stay off the page

    // A type outside 0 to 2 still updates the signal strength but no other label.
    KVTExtendedData other;
    other.protocol_type = 3;
    other.signal_strength_percent = 1;
    other.nego_power = 77;

    const Case cases[] = {
        { "BPP", bpp,
            { { "signal_strength_lb", "78%" }, { "nego_power_lb", "5W" },
                { "potential_power_lb", "N/A" } } },
        { "EPP", epp,
            { { "signal_strength_lb", "100%" }, { "potential_power_lb", "15.0W" },
                { "nego_power_lb", "5.0W" }, { "manufacturer_id_lb", "0x0042" },
                { "support_ar_lb", "YES" }, { "support_dup_lb", "NO" }, { "support_ob_lb", "YES" },
                { "wpid_value_lb", "NO" }, { "nrs_value_lb", "90%" } } },
        { "EPP odd values", epp_odd,
            { { "signal_strength_lb", "100%" }, { "potential_power_lb", "15.5W" },
                { "nego_power_lb", "0.0W" }, { "manufacturer_id_lb", "0xABCD" },
                { "support_ar_lb", "NO" }, { "support_dup_lb", "YES" }, { "support_ob_lb", "NO" },
                { "wpid_value_lb", "YES" }, { "nrs_value_lb", "0%" } } },
        { "MPP", mpp,
            { { "signal_strength_lb", "50%" }, { "potential_power_lb", "15.0W" },
                { "nego_power_lb", "12.5W" }, { "device_id_lb", "0x001A" },
                { "power_limit_reason_lb", "0x0B" }, { "support_calibration_lb", "YES" },
                { "buffer_size_lb", "200" }, { "concurrent_streams_lb", "3" },
                { "g_coil_rx_lb", "0xBEEF" }, { "app_value_lb", "0x0F" },
                { "uid_value_lb", "0xFF" } } },
        { "unknown type", other, { { "signal_strength_lb", "1%" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start every case from marked labels, so both the writes and the skips show.
        auto expected = protocol_page(ui);
        for (auto& [name, text] : expected) {
            text = "untouched";
            // The label is found on the window by its object name, the same key the map uses, so
            // the marker lands on the label the map will read back.
            host.window.findChild<QLabel*>(QString::fromStdString(name))->setText("untouched");
        }
        for (const auto& [name, text] : c.changed)
            expected[name] = text;
        panels.update_extended_data(c.record);
        EXPECT_EQ(protocol_page(ui), expected);
    }
}

// Labels filled from the tester's own strings must use plain text, so any markup characters in
// them are shown as they are and not rendered.
TEST_F(PanelFormatting, TesterTextsArePlainText)
{
    for (const QLabel* l : { ui.fw_ver_lb, ui.bl_ver, ui.hw_lb, ui.test_protocol_lb })
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
}

} // namespace
