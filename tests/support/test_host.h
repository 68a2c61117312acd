// The main window as its helpers see it (kvt::MainWindowHost), for the helpers' tests: the
// device handle slot, a window for boxes, the live-data store, the settings, the connection
// events and a clock the test sets. Data requests do nothing unless the test gives them a
// body. Header only; the suite links kvt_gui. GUI thread only.
#pragma once

#include "file_notices.h"
#include "main_window_host.h"
#include "realtime_data.h"
#include "setting.h"

#include <QMainWindow>

#include <functional>
#include <memory>

namespace kvt::test {

/// A host on a window, store and settings the test owns.
class HostOn : public MainWindowHost
{
public:
    HostOn(QWidget* window, RealtimeData& data, Setting& setting)
        : window_(window), data_(data), setting_(setting)
    { }

    std::shared_ptr<DeviceHandle> current_api() const override { return api; }

    QWidget* host_window() override { return window_; }

    RealtimeData& live_data() override { return data_; }

    Setting& settings() override { return setting_; }

    FileNotices& file_notices() override { return notices; }

    double sample_interval_ms() const override { return data_ms; }

    void start_data_request(double ms) override
    {
        if (on_start_data_request)
            on_start_data_request(ms);
    }

    void stop_data_request() override
    {
        if (on_stop_data_request)
            on_stop_data_request();
    }

    ConnectionEvents& connection_events() override { return events; }

    double now() const override { return clock(); }

    std::shared_ptr<DeviceHandle> api;
    double data_ms = 20.0;
    std::function<double()> clock = [] { return 0.0; }; ///< monotonic seconds
    ConnectionEvents events;
    FileNotices notices;
    std::function<void(double)> on_start_data_request;
    std::function<void()> on_stop_data_request;

private:
    QWidget* window_;
    RealtimeData& data_;
    Setting& setting_;
};

namespace detail {
    struct HostParts
    {
        explicit HostParts(int data_length) : data(data_length) { }

        QMainWindow window;
        RealtimeData data;
        Setting setting;
    };
} // namespace detail

/// A host owning its window (a bare QMainWindow), store and settings.
class TestHost : public detail::HostParts, public HostOn
{
public:
    explicit TestHost(int data_length = 1000)
        : detail::HostParts(data_length), HostOn(&window, data, setting)
    { }
};

} // namespace kvt::test
