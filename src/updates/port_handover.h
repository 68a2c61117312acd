// The port hand-over between the main window and a firmware update: the main window's timers and
// poll stopped and its handle taken away before an update, the handle quieted and closed, the
// connection rebuilt between two images, and the window given back disconnected. It reaches the
// main window only through UpdatesHost. GUI thread only; its waits are timers, never sleeps (the
// flasher must find the port quiet, and the window must stay alive meanwhile).
#pragma once

#include "auto_update.h"
#include "gui_thread.h"
#include "serial_port.h"
#include "tester_answers.h"
#include "tester_identity.h"
#include "tester_reservation.h"
#include "updates_host.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace kvt {

/// Where the rebuild reopens the tester.
struct ConnectionRebuild
{
    /// The port the tester came back on in normal mode (the full update's wait found it):
    /// that port at `baudrate`, and no other. Empty: the old handle's own port and rate.
    QString returned_port;
    int baudrate = 921600;
    /// Asked after the wait: false (the update stopped or another began) reopens nothing.
    std::function<bool()> still_wanted;
};

/// The tester whose handle a hand-over took from the main window.
struct HandedOverTester
{
    QString port;
    int baudrate = 921600;
    bool bootloader = false; ///< the handle was a BootloaderAPI
};

/// The SN query's waits from the updates' timings.
SnReadTimings sn_read_timings(const UpdatesTimings& timings);

/// Reads away what `port` holds when it is open, a count above 0 logged as
/// "已丢弃<where>中的 N 字节"; false when it is absent or closed. Throws what the port throws.
bool drop_waiting_bytes(const SerialPortPtr& port, const char* where);

class PortHandover : public QObject
{
    Q_OBJECT

public:
    /// What follows a step once its wait is over.
    using Then = std::function<void()>;
    /// What follows a hand-over, with the loan it took.
    using ThenWithLoan = std::function<void(quint64 loan)>;

    /// `host` may be null: then the steps only log. `reservation` is the one reservation of the
    /// tester; it outlives this object.
    PortHandover(UpdatesHost* host, const UpdatesTimings& timings, TesterReservation& reservation,
        QObject* parent = nullptr);
    /// Joins the serial-number read (it gives up first).
    ~PortHandover() override;

    UpdatesHost* host() const { return host_; }

    const UpdatesTimings& timings() const { return timings_; }

    /// The handle in `api`, or null.
    std::shared_ptr<DeviceHandle> api() const;

    /// The one way a flash takes the tester from the main window: the loan for `user`, then
    /// the preparation (the recording ends, nothing polls, the handle closes), the quieting and
    /// the clean-up with their waits, then `then` while the loan still holds. A refused loan
    /// stops at once: nothing changes and 0 comes back (the caller says why).
    quint64 hand_over(TesterReservation::User user, ThenWithLoan then);

    /// Stops the main window's timers and poll, closes and drops its handle, shows "更新中".
    void _prepare_for_firmware_update();

    /// The tester whose handle the last _prepare_for_firmware_update took: the tester the user
    /// chose; none when the main window had none connected.
    const std::optional<HandedOverTester>& handed_over() const { return handed_over_; }

    /// The record of the chosen tester: taken by the preparation from the handle it took (the
    /// serial number read over the link by hand_over), replaced when the engineer chooses
    /// another tester, and filled in by each run; none when no tester was connected.
    const std::optional<ChosenTester>& chosen_tester() const { return chosen_; }

    void set_chosen_tester(const ChosenTester& tester) { chosen_ = tester; }

    /// Its port name.
    std::optional<QString> handed_over_port() const
    {
        return handed_over_ ? std::optional<QString>(handed_over_->port) : std::nullopt;
    }

    /// Quiets the handle in `api`: no async mode, waiting bytes dropped, parse_message
    /// blocked while the tester is lent; then waits and runs `then`.
    void _ensure_data_reading_stopped(Then then = {});
    /// Closes and drops the handle in `api` (kept when the close fails), then waits and runs
    /// `then`.
    void _cleanup_all_connections(Then then = {});
    /// Closes whatever handle `api` holds and shows the main window disconnected. Safe to run
    /// any number of times.
    void _restore_main_window_state();
    /// Lets parse_message of the handle in `api` give values again, whoever has the tester.
    void _clear_firmware_update_flag();
    /// Automatic reconnection is off: only says so in the log.
    void _start_auto_reconnect();

    // Between two images of a full update, in this order; each waits, then runs `then`.
    /// A bootloader port's buffers cleared (a normal-mode handle is left alone).
    void clear_bootloader_buffers(Then then = {});
    /// The handle's kind, port and open state to the log.
    void log_connection();

    /// A normal-mode handle (or the returned port) rebuilt into `api`, alone: nothing polls
    /// it. The old handle closes now, the new one opens after the wait; when it cannot open,
    /// the old one goes back.
    void rebuild_connection(Then then = {}, ConnectionRebuild how = {});

signals:
    /// The hand-over begins to quiet the port: the version check's timers must stop.
    void quieting();

private:
    /// `then` after `ms` on a timer of this object.
    void after_wait(int ms, Then then);
    /// Stops timers and poll, records the tester of the handle in `api`, shows "更新中".
    void take_from_window();
    /// Reads the serial number of the tester in `api` (normal mode, port open) on a worker into
    /// the record, then `then` on this thread; at once without such a tester.
    void read_chosen_sn(Then then);
    void reopen(const std::shared_ptr<DeviceHandle>& old, const QString& port_name, int baudrate);

    UpdatesHost* host_;
    UpdatesTimings timings_;
    TesterReservation& reservation_;
    std::optional<HandedOverTester> handed_over_;
    std::optional<ChosenTester> chosen_;
    std::shared_ptr<std::atomic<bool>> sn_give_up_ = std::make_shared<std::atomic<bool>>(false);
    GuiWorker sn_reader_ { this };
};

} // namespace kvt
