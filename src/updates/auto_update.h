// The pieces of a firmware update run from the update chooser: the progress bridge that carries
// a flasher's reports to the GUI thread, the full update's phase record, the waits, and the
// device windows and settings that the main window's side provides (this library does not know them).
#pragma once

#include "device_discovery.h"
#include "tester_identity.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

/// The progress bridge, on the GUI thread. A flasher's reports are posted to it (post_to_gui)
/// and emitted there in the order the run made them; every report names the run it belongs to,
/// so that a late report of an earlier or stopped run is recognised.
class UIUpdateSignals : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    /// The flasher's own percent; the GUI thread maps it for the run it belongs to.
    void progress_update_signal(quint64 run, int percent);
    void status_update_signal(quint64 run, const QString& text);
    void completion_signal(quint64 run, bool success);
};

namespace kvt {
class DeviceHandle;
}

/// The full update's record: its phase and what its wait for the tester needs. Whether it goes
/// on is the update chooser's one record of the update going.
struct FullUpdateState
{
    QStringList completed; ///< the image kinds written, in order
    std::size_t phase = 0; ///< index in kvt::full_update_phases()
    /// The wait for the tester: the last image's handle (only it counts while still open) and
    /// when the wait began (monotonic ms).
    std::shared_ptr<kvt::DeviceHandle> wait_handle;
    qint64 wait_started_ms = 0;
    /// The chosen tester, as the last image's run left its record (its serial number read):
    /// the wait between two images takes back only that tester.
    kvt::ChosenTester tester;
    /// The last image's run's looks at its end: a tester listed beside the chosen one then is
    /// another tester's in the wait too, and is never asked.
    std::shared_ptr<const kvt::TesterFinder> finder;
    /// Where the wait found the tester back in normal mode; the next rebuild reopens it there.
    QString returned_port;
    /// Times an image's run after a wait went back to the wait, and why it did last.
    int returns = 0;
    QString return_cause;
};

/// Waits of the updates dialog and its port hand-over, in milliseconds. Defaults are the
/// documented values; tests shrink them.
struct UpdatesTimings
{
    int device_version_timeout_ms = 5000; ///< the tester's version reply
    int device_version_poll_ms = 100; ///< look for that reply
    int server_guard_ms = 15000; ///< the server's outcome
    int server_request_timeout_ms = 10000; ///< the GET itself
    int reading_stopped_wait_ms = 500; ///< _ensure_data_reading_stopped
    int cleanup_wait_ms = 1000; ///< _cleanup_all_connections
    int buffers_cleared_wait_ms = 100; ///< clear_bootloader_buffers
    int rebuild_wait_ms = 500; ///< rebuild_connection
    /// The tester's serial number over the link, asked by the hand-over (on a worker) and by
    /// the updates' looks for the chosen tester: the whole wait, and between two asks.
    int sn_timeout_ms = 2000;
    int sn_resend_ms = 500;
};

/// Waits of the chooser's updates, in milliseconds. Defaults are the documented values; tests
/// shrink them.
struct AutoUpdateTimings
{
    int success_box_delay_ms = 100; ///< single update: completion to success box
    int full_success_box_delay_ms = 500; ///< full update: kernel end to success box
    int reconnect_first_check_ms = 1500; ///< system end to the first look for the tester
    int reconnect_check_interval_ms = 1000; ///< between two looks
    int reconnect_settle_ms = 300; ///< tester found to kernel phase
    /// The whole wait for the tester between the phases; a tester restarts in a few seconds.
    int reconnect_bound_ms = 60000;
};

/// What the main window's side gives the updates: the device windows, run modally on the GUI
/// thread over `parent`, and the configured baud rate of normal mode.
struct UpdateSupport
{
    /// Lets the user pick one entry; none when cancelled. `title` empty: the window's own.
    std::function<std::optional<QString>(
        QWidget* parent, const QString& title, const std::vector<kvt::DevicePair>& devices)>
        choose_device;
    /// The list of every serial port.
    std::function<void(QWidget* parent)> show_serial_devices;
    /// The `baudrate` setting (unset: 921600).
    std::function<int()> baudrate;
};
