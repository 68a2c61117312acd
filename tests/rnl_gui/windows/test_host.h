// A stand-in for the main window as the smaller windows see it (MainWindowHost): a real device
// handle drained by a 20 ms poll tick, and the data requests sent through that handle as the
// acquisition thread object sends them. GUI thread only.
#pragma once

#include "main_window_host.h"
#include "pd_varkel.h"
#include "realtime_data.h"
#include "setting.h"

#include <QTimer>
#include <QWidget>

#include <cmath>
#include <functional>
#include <memory>

namespace kvt::test {

/// The main window as far as the Qi log sees it: the handle, a 20 ms poll tick that drains it,
/// and the data requests sent through the handle, as the acquisition thread object does.
class TestHost : public kvt::MainWindowHost
{
public:
    TestHost()
    {
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [this] {
            if (auto *varkel = dynamic_cast<kvt::PDVarkel *>(api.get())) {
                try {
                    varkel->read();
                    varkel->parse_message();
                } catch (const std::exception &e) {
                    if (on_poll_failure)
                        on_poll_failure(e);
                }
            }
        });
        poll.start();
    }

    std::shared_ptr<kvt::DeviceHandle> current_api() const override { return api; }

    QWidget *host_window() override { return &window; }

    kvt::RealtimeData &live_data() override { return data; }

    kvt::Setting &settings() override { return setting; }

    double sample_interval_ms() const override { return data_ms; }

    void start_data_request(double ms) override
    {
        if (auto *varkel = dynamic_cast<kvt::PDVarkel *>(api.get()))
            varkel->request_message(static_cast<int>(std::nearbyint(ms)));
    }

    void stop_data_request() override
    {
        if (auto *varkel = dynamic_cast<kvt::PDVarkel *>(api.get()))
            varkel->request_message(0);
    }

    kvt::ConnectionEvents &connection_events() override { return events; }

    std::shared_ptr<kvt::DeviceHandle> api;
    double data_ms = 20.0;
    QWidget window;
    kvt::RealtimeData data { 1000 };
    kvt::Setting setting;
    kvt::ConnectionEvents events;
    QTimer poll;
    std::function<void(const std::exception &)> on_poll_failure;
};

} // namespace kvt::test
