// A small stand-in for the main window around DevicePanels: the panels' widgets alone on a
// QMainWindow (laid out as a plain grid), the live-data store, a normal-mode handle on the
// emulated tester and a poll tick that reads it every 20 ms, as the acquisition thread does.
#pragma once

#include "device_panels.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "pd_varkel.h"
#include "test_host.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <string>

/// QStrings compared as std::strings, for readable failure messages.
inline std::string s(const QString& q)
{
    return q.toStdString();
}

namespace kvt::test {

class PanelsHost : public TestHost
{
public:
    explicit PanelsHost(int data_length = 1000) : TestHost(data_length)
    {
        auto* central = new QWidget(&window);
        window.setCentralWidget(central);
        auto* grid = new QFormLayout(central);
        auto named = [](QWidget* w, const char* name) {
            w->setObjectName(QLatin1String(name));
            return w;
        };
        ui.SN_let = new QLineEdit(central);
        ui.check_sn_bt = new QPushButton(QStringLiteral("查询"), central);
        ui.check_ver_bt = new QPushButton(QStringLiteral("查询"), central);
        grid->addRow(named(ui.SN_let, "SN_let"), named(ui.check_sn_bt, "check_sn_bt"));
        grid->addRow(named(ui.check_ver_bt, "check_ver_bt"));

        struct Label
        {
            QLabel* PanelWidgets::*member;
            const char* name;
        };

        for (const Label& l : {
                 Label { &PanelWidgets::fw_ver_lb, "fw_ver_lb" },
                 Label { &PanelWidgets::bl_ver, "bl_ver" },
                 Label { &PanelWidgets::hw_lb, "hw_lb" },
                 Label { &PanelWidgets::test_protocol_lb, "test_protocol_lb" },
                 Label { &PanelWidgets::freq_lb, "freq_lb" },
                 Label { &PanelWidgets::ce_lb, "ce_lb" },
                 Label { &PanelWidgets::rpp_lb, "rpp_lb" },
                 Label { &PanelWidgets::core_temp_lb, "core_temp_lb" },
                 Label { &PanelWidgets::eload_temp_lb, "eload_temp_lb" },
                 Label { &PanelWidgets::ext_probe_temp_lb, "ext_probe_temp_lb" },
                 Label { &PanelWidgets::bridge_temp_lb, "bridge_temp_lb" },
                 Label { &PanelWidgets::coil_temp_lb, "coil_temp_lb" },
                 Label { &PanelWidgets::run_time_lb, "run_time_lb" },
                 Label { &PanelWidgets::signal_strength_lb, "signal_strength_lb" },
                 Label { &PanelWidgets::nego_power_lb, "nego_power_lb" },
                 Label { &PanelWidgets::potential_power_lb, "potential_power_lb" },
                 Label { &PanelWidgets::manufacturer_id_lb, "manufacturer_id_lb" },
                 Label { &PanelWidgets::support_ar_lb, "support_ar_lb" },
                 Label { &PanelWidgets::support_dup_lb, "support_dup_lb" },
                 Label { &PanelWidgets::support_ob_lb, "support_ob_lb" },
                 Label { &PanelWidgets::wpid_value_lb, "wpid_value_lb" },
                 Label { &PanelWidgets::nrs_value_lb, "nrs_value_lb" },
                 Label { &PanelWidgets::device_id_lb, "device_id_lb" },
                 Label { &PanelWidgets::power_limit_reason_lb, "power_limit_reason_lb" },
                 Label { &PanelWidgets::support_calibration_lb, "support_calibration_lb" },
                 Label { &PanelWidgets::buffer_size_lb, "buffer_size_lb" },
                 Label { &PanelWidgets::concurrent_streams_lb, "concurrent_streams_lb" },
                 Label { &PanelWidgets::g_coil_rx_lb, "g_coil_rx_lb" },
                 Label { &PanelWidgets::app_value_lb, "app_value_lb" },
                 Label { &PanelWidgets::uid_value_lb, "uid_value_lb" },
             }) {
            ui.*l.member = new QLabel(central);
            grid->addRow(QLatin1String(l.name), named(ui.*l.member, l.name));
        }
    }

    /// The main window's sample bridge, reduced to what the store needs: one row per frame.
    void append_sample(int vout_mv, int isence_ma)
    {
        data.append_sample(vout_mv / 1000.0, isence_ma / 1000.0, 0.0, 10000000.0, false);
        ++samples;
    }

    /// Opens a normal-mode handle on `port`, starts the stream (unless told not to), registers the bridges (the
    /// emitters count how often the labels are handed a frame) and starts the poll tick.
    std::shared_ptr<PDVarkel> connect_to(
        const QString& port, DevicePanels& panels, bool start_stream = true)
    {
        auto handle = std::make_shared<PDVarkel>(port, 921600, true);
        api = handle;
        if (start_stream)
            handle->kvt_start_protocol();
        panels.register_callbacks(
            handle,
            [this](int vout, int vrect, int isence, int) {
                last_vrect = vrect;
                append_sample(vout, isence);
            },
            [this, &panels](const FullData& d) {
                ++full_emits;
                panels.update_full_kvt_data(d);
            },
            [this, &panels](const KVTExtendedData& e) {
                ++extended_emits;
                panels.update_extended_data(e);
            });
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &poll, [this] { tick(); });
        poll.start();
        return handle;
    }

    void tick()
    {
        auto* pdv = dynamic_cast<PDVarkel*>(api.get());
        if (!pdv)
            return;
        ++ticks;
        if (pdv->read() == PDVarkel::kLinkLost)
            api.reset();
    }

    PanelWidgets ui;
    QTimer poll;
    int ticks = 0;
    int samples = 0;
    int last_vrect = -1;
    int full_emits = 0;
    int extended_emits = 0;
};

} // namespace kvt::test
