// What the main window offers the helper objects and smaller windows that work for it (chart,
// panels, Qi controls, Qi log, settings dialog ...), so they can be built and tested without
// the whole window. GUI thread only.
#pragma once

#include "device_handle.h"

#include <QObject>

#include <memory>

class QWidget;

namespace kvt {

class FileNotices;
class RealtimeData;
class Setting;

enum class ConnectionState { disconnected, connected, bootloader, lost };

/// Tells other windows when the connection state changes.
class ConnectionEvents : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void connection_state_changed(kvt::ConnectionState state);
};

class MainWindowHost
{
public:
    virtual ~MainWindowHost() = default;

    /// The device handle (`api`): PDVarkel, BootloaderAPI or null.
    virtual std::shared_ptr<DeviceHandle> current_api() const = 0;
    /// Parent for boxes and dialogs.
    virtual QWidget* host_window() = 0;
    virtual RealtimeData& live_data() = 0;
    virtual Setting& settings() = 0;
    /// What is told once about the files the program writes.
    virtual FileNotices& file_notices() = 0;
    /// The sample interval `data_ms` in milliseconds.
    virtual double sample_interval_ms() const = 0;
    /// "getmsg N" through the acquisition thread object (N = round(ms)), and "getmsg 0".
    virtual void start_data_request(double ms) = 0;
    virtual void stop_data_request() = 0;
    virtual ConnectionEvents& connection_events() = 0;
    /// Monotonic seconds: the one clock of the GUI layer (the store's times, the crosshair's
    /// time of day, the chart's clear). Tests give the window a clock of their own.
    virtual double now() const = 0;
};

} // namespace kvt

Q_DECLARE_METATYPE(kvt::ConnectionState)
