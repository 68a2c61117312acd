// The acquisition thread object: holds the main window's normal-mode handle a second time and
// runs the poll tick on a precise timer. The QThread itself only runs an idle event loop; the
// object, its timer and its slots live on the GUI thread, so the tick and every protocol
// callback run there.
#pragma once

#include "device_handle.h"

#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace kvt {
class PDVarkel;
}

class RNLThread : public QThread
{
    Q_OBJECT

public:
    /// Opens a normal-mode handle on a port for the reconnection attempt (tests may replace it).
    using HandleFactory = std::function<std::shared_ptr<kvt::PDVarkel>(const QString& port)>;

    /// `baudrate` gives the baud rate of a reconnection when it is made.
    explicit RNLThread(std::function<int()> baudrate, QObject* parent = nullptr);
    /// Ends the idle loop and joins the thread.
    ~RNLThread() override;

    std::shared_ptr<kvt::DeviceHandle> api;
    QTimer* data_timer;

    /// Stops the poll timer and takes `handle` (a normal-mode handle or null). Polling starts
    /// again only through set_data_freq.
    void set_api(std::shared_ptr<kvt::DeviceHandle> handle);
    /// "getmsg N" with N = round(ms), and "getmsg 0"; failures are logged.
    void start_data_request(double ms);
    void stop_data_request();

    /// True while the poll tick sleeps until the port reports an arrival (or a loss).
    bool poll_sleeping() const { return sleeping_; }

    /// Lost-link results seen since the last good read (none before the first loss).
    std::optional<int> failure_count() const { return fail_count_; }

    void set_handle_factory(HandleFactory factory) { open_handle_ = std::move(factory); }

public slots:
    /// Re-times the poll tick: above 0 (re)starts it at round(ms), halves to even; 0 or less
    /// stops it. Does nothing without a handle.
    void set_data_freq(double ms);
    /// "OUTP ON" / "OUTP OFF"; does nothing without a handle.
    void set_output(bool on);
    /// The poll tick.
    void data_callback();
    /// Something is coming (bytes arrived, or a command that expects an answer was sent): a
    /// sleeping poll tick runs again. Harmless while it runs.
    void wake_poll();

signals:
    /// false when the link was lost, true after a successful reconnection.
    void connection_changed_signal(bool connected);
    /// A fresh handle whose protocol callbacks must be registered.
    void setup_callbacks_signal(std::shared_ptr<kvt::DeviceHandle> handle);
    /// The reconnection after a loss found no tester: the link is down for good.
    void reconnect_failed_signal();

private:
    kvt::PDVarkel* varkel() const;
    void handle_link_lost();
    bool try_reconnect();
    /// Closes and drops `api`; a failing close is logged, and the handle is dropped all the same.
    void drop_api();
    /// After a tick: keep ticking while bytes come; once they stop, stop the timer and let the
    /// port's next arrival (or loss) wake the tick.
    void schedule_after_tick(bool read_something);
    void sleep_until_arrival();
    void withdraw_arrival_wake();

    std::function<int()> baudrate_;
    HandleFactory open_handle_;
    std::optional<int> fail_count_;
    std::uint64_t tick_count_ = 0;
    bool first_values_logged_ = false;
    int interval_ms_ = 0; // 0: polling is stopped
    bool sleeping_ = false; // the timer is stopped until an arrival wakes it
    bool woken_ = false; // the running tick was started by an arrival, not by the timer
    int idle_ticks_ = 0; // timer ticks in a row that read nothing
    int busy_ticks_ = 0; // timer ticks that read something since the tick last slept
    double last_tick_s_ = -1e300;
};

Q_DECLARE_METATYPE(std::shared_ptr<kvt::DeviceHandle>)
