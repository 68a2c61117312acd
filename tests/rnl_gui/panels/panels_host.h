// A small stand-in for the main window around DevicePanels: the real form on a QMainWindow,
// the live-data store, a normal-mode handle on the emulated tester and a poll tick that reads
// it every 20 ms, as the acquisition thread does.
#pragma once

#include "device_panels.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "mainwindow_ui.h"
#include "pd_varkel.h"
#include "test_host.h"

#include <QMainWindow>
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
    explicit PanelsHost(int data_length = 1000) : TestHost(data_length) { ui.setupUi(&window); }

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

    Ui::MainWindow ui;
    QTimer poll;
    int ticks = 0;
    int samples = 0;
    int last_vrect = -1;
    int full_emits = 0;
    int extended_emits = 0;
};

} // namespace kvt::test
