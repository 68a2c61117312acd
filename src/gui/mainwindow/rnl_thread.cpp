#include "rnl_thread.h"

#include "device_discovery.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "kvt_protocol_clock.h"
#include "pd_varkel.h"

#include <cmath>

namespace {

using kvt::mainwindow_log;

// Timer ticks in a row that read nothing before the tick sleeps until the port reports bytes:
// a stream gets a few, so that a short gap does not cost a sleep and a wake-up; a single late
// chunk (the rest of a burst that woke the tick) gets one.
constexpr int kIdleTicksStreaming = 3;
constexpr int kIdleTicksBurst = 1;

int round_half_even(double ms)
{
    return static_cast<int>(std::nearbyint(ms));
}

QString describe(const std::shared_ptr<kvt::DeviceHandle>& handle)
{
    if (!handle)
        return QStringLiteral("None");
    const kvt::SerialPortPtr port = handle->port();
    return QStringLiteral("%1 on %2")
        .arg(handle->kvt_protocol() ? QStringLiteral("PDVarkel") : QStringLiteral("BootloaderAPI"),
            port ? port->port() : QStringLiteral("?"));
}

} // namespace

RNLThread::RNLThread(std::function<int()> baudrate, QObject* parent)
    : QThread(parent), data_timer(new QTimer(this)), baudrate_(std::move(baudrate))
{
    qRegisterMetaType<std::shared_ptr<kvt::DeviceHandle>>();
    data_timer->setTimerType(Qt::PreciseTimer);
    connect(data_timer, &QTimer::timeout, this, &RNLThread::data_callback);
    open_handle_ = [this](const QString& port) {
        return std::make_shared<kvt::PDVarkel>(port, baudrate_ ? baudrate_() : 115200, true);
    };
}

RNLThread::~RNLThread()
{
    withdraw_arrival_wake();
    data_timer->stop();
    quit();
    wait();
}

kvt::PDVarkel* RNLThread::varkel() const
{
    return dynamic_cast<kvt::PDVarkel*>(api.get());
}

void RNLThread::set_api(std::shared_ptr<kvt::DeviceHandle> handle)
{
    mainwindow_log().info("Setting API to {}", describe(handle));
    withdraw_arrival_wake();
    if (data_timer->isActive())
        data_timer->stop();
    interval_ms_ = 0;
    api = std::move(handle);
    if (auto* v = varkel())
        v->async_mode = true;
}

void RNLThread::set_data_freq(double ms)
{
    if (!api)
        return;
    mainwindow_log().info("Setting client data frequency to {}ms", ms);
    withdraw_arrival_wake();
    idle_ticks_ = 0;
    if (ms > 0) {
        interval_ms_ = std::max(1, round_half_even(ms));
        data_timer->start(interval_ms_);
        mainwindow_log().info("Timer started with interval {}ms", interval_ms_);
    } else {
        interval_ms_ = 0;
        data_timer->stop();
        mainwindow_log().info("Timer stopped (freq=0)");
    }
}

void RNLThread::wake_poll()
{
    if (!sleeping_ || !api || interval_ms_ <= 0)
        return;
    sleeping_ = false;
    if (kvt::monotonic_seconds() - last_tick_s_ >= interval_ms_ / 1000.0) {
        // A quiet line: read at once, in this wake-up, and sleep again after it.
        woken_ = true;
        data_callback();
        woken_ = false;
    } else {
        // Bytes come faster than the tick: poll at the tick's interval again.
        idle_ticks_ = 0;
        data_timer->start(interval_ms_);
    }
}

void RNLThread::schedule_after_tick(bool read_something)
{
    if (!api || interval_ms_ <= 0 || sleeping_)
        return;
    if (read_something) {
        idle_ticks_ = 0;
        ++busy_ticks_;
    } else {
        ++idle_ticks_;
    }
    // A tick an arrival woke sleeps again at once: should more come soon, the wake-up finds it
    // too soon and the timer runs again.
    const int idle_limit = busy_ticks_ >= 2 ? kIdleTicksStreaming : kIdleTicksBurst;
    if (woken_ || idle_ticks_ >= idle_limit)
        sleep_until_arrival();
    else if (!data_timer->isActive())
        data_timer->start(interval_ms_);
}

void RNLThread::sleep_until_arrival()
{
    const kvt::SerialPortPtr port = api ? api->port() : nullptr;
    data_timer->stop();
    sleeping_ = true;
    idle_ticks_ = 0;
    busy_ticks_ = 0;
    // The callback runs on the port's I/O thread (or here, when bytes are already waiting) and
    // only posts; it is withdrawn before this object or the handle goes.
    const bool notifies = port && port->notify_next_arrival([this] {
        QMetaObject::invokeMethod(this, &RNLThread::wake_poll, Qt::QueuedConnection);
    });
    if (!notifies) {
        // A port that cannot tell when bytes come is polled all the time.
        sleeping_ = false;
        data_timer->start(interval_ms_);
    }
}

void RNLThread::withdraw_arrival_wake()
{
    sleeping_ = false;
    if (!api)
        return;
    if (const kvt::SerialPortPtr port = api->port())
        port->notify_next_arrival({});
}

void RNLThread::set_output(bool on)
{
    auto* v = varkel();
    if (!v)
        return;
    try {
        v->set_output(on);
    } catch (const std::exception& e) {
        mainwindow_log().warning("Failed to set output {}: {}", on ? "ON" : "OFF", e.what());
    }
}

void RNLThread::start_data_request(double ms)
{
    auto* v = varkel();
    if (!v)
        return;
    const int n = round_half_even(ms);
    mainwindow_log().info("Starting data request at {}ms", n);
    try {
        v->request_message(n);
        mainwindow_log().info("Data request started");
    } catch (const std::exception& e) {
        mainwindow_log().warning("Failed to start data request: {}", e.what());
    }
}

void RNLThread::stop_data_request()
{
    auto* v = varkel();
    if (!v)
        return;
    mainwindow_log().info("Stopping data request");
    try {
        v->request_message(0);
        mainwindow_log().info("Data request stopped");
    } catch (const std::exception& e) {
        mainwindow_log().warning("Failed to stop data request: {}", e.what());
    }
}

void RNLThread::data_callback()
{
    auto* v = varkel();
    if (!v)
        return;
    // Keep the handle alive for the whole tick: a callback may disconnect.
    const std::shared_ptr<kvt::DeviceHandle> keep = api;
    static kvt::log::Throttle error_log(1000);
    last_tick_s_ = kvt::monotonic_seconds();
    int result = kvt::PDVarkel::kNothingRead;
    try {
        result = v->read();
        const std::optional<kvt::ParsedMessage> values = v->parse_message();
        if (values && !first_values_logged_) {
            first_values_logged_ = true;
            mainwindow_log().info(
                "First readout from the tester: {} V, {} A", values->vout, values->iout);
        }
    } catch (const std::exception& e) {
        // Only the handle's lost-link result is a lost link; anything else is logged.
        if (error_log.should_log())
            mainwindow_log().warning("Poll tick failed: {}", e.what());
        schedule_after_tick(true); // what failed may have been read: look again soon
        return;
    }
    if (result == kvt::PDVarkel::kLinkLost) {
        handle_link_lost();
        return;
    }
    if (fail_count_)
        fail_count_ = 0;
    if (kvt::log::is_counted_call(++tick_count_, 100))
        mainwindow_log().debug("Poll tick #{}", tick_count_);
    schedule_after_tick(result != kvt::PDVarkel::kNothingRead);
}

void RNLThread::handle_link_lost()
{
    const int count = fail_count_.value_or(0) + 1;
    fail_count_ = count;
    if (count == 1) {
        mainwindow_log().warning("Device connection lost!");
        emit connection_changed_signal(false);
    }
    const int n = count <= 500 ? 100 : 500;
    if (count % n != 1)
        return;
    mainwindow_log().warning("Reconnection attempt {}", count / n);
    if (try_reconnect()) {
        mainwindow_log().success("Device reconnected successfully!");
        fail_count_ = 0;
        emit connection_changed_signal(true);
    } else {
        emit reconnect_failed_signal();
    }
}

void RNLThread::drop_api()
{
    if (!api)
        return;
    withdraw_arrival_wake();
    try {
        api->close();
    } catch (const std::exception& e) {
        mainwindow_log().warning("Closing {} failed: {}", describe(api), e.what());
    }
    api.reset();
}

bool RNLThread::try_reconnect()
{
    drop_api(); // the lost handle
    data_timer->stop();
    try {
        // Only ports with the tester's normal-mode identity: never open another device.
        const std::vector<kvt::DevicePair> devices = kvt::find_all_devices();
        if (devices.empty()) {
            mainwindow_log().debug("No serial devices found during reconnection attempt");
            return false;
        }
        for (const auto& [port, description] : devices) {
            mainwindow_log().info("Attempting to reconnect to {}", port);
            std::shared_ptr<kvt::PDVarkel> handle;
            try {
                handle = open_handle_(port);
            } catch (const std::exception& e) {
                mainwindow_log().debug("Error connecting to {}: {}", port, e.what());
                continue;
            }
            mainwindow_log().info("PDVarkel instance created successfully for {}", port);
            handle->async_mode = true;
            api = handle;
            emit setup_callbacks_signal(handle);
            handle->kvt_start_protocol();
            mainwindow_log().info("Successfully reconnected to device at {}", port);
            idle_ticks_ = 0;
            if (interval_ms_ > 0)
                data_timer->start(interval_ms_);
            else
                data_timer->start();
            return true;
        }
        mainwindow_log().debug("Failed to reconnect to any available device");
    } catch (const std::exception& e) {
        mainwindow_log().error("Auto reconnection error: {}", e.what());
    }
    drop_api(); // a handle that failed halfway
    return false;
}
