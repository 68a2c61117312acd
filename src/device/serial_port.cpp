// The real port object: a QSerialPort that lives on an I/O thread of its own. Received bytes
// are stamped and queued there; callers on any thread read them under one lock, and calls that
// need the device are carried to the I/O thread and waited for.
#include "serial_port.h"

#include "kvt_log.h"
#include "kvt_loggers.h"
#include "port_access.h"

#include <QMetaObject>
#include <QObject>
#include <QSerialPort>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>

namespace kvt {

namespace {

    // Used for any call that needs an open port, for a write that finds the port closed on the I/O
    // thread, and as the fallback when a failed open gave no text.
    const char kNotOpenText[] = "Attempting to use a port that is not open";

    // Read errors in a row, with no byte read in between, that count as a loss even when poll()
    // shows the line healthy.
    constexpr int kMaxErrorStreak = 64;

    // Slice of one wait for written bytes, so that a close from another thread is noticed.
    constexpr int kWriteSliceMs = 20;

    /// True when the descriptor reports a hang-up or an error, i.e. the device has gone.
    bool descriptor_gone(int fd)
    {
        // A negative handle means the port is closed and counts as gone. A failing poll() is not
        // taken as a loss; the zero time-out keeps the check from blocking.
        if (fd < 0)
            return true;
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 0) < 0)
            return false;
        return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    // Every QSerialPort call runs on io_thread_ through run_on_io, while settings, the received
    // queue and the open and lost flags live under m_, so getters never wait for the I/O thread.
    // Bytes go take_received → rx_ → read or read_chunks; errors go handle_error → mark_lost → the
    // lost callback.
    class QtSerialPortObject final : public SerialPort
    {
    public:
        // The context is moved before the thread starts, so the first carried call already runs on
        // io_thread_.
        QtSerialPortObject()
        {
            io_thread_.setObjectName(QStringLiteral("kvt-serial-io"));
            context_ = new QObject;
            context_->moveToThread(&io_thread_);
            io_thread_.start();
        }

        // The QSerialPort is deleted on io_thread_ while its event loop still runs; only after the
        // thread has stopped is the context it served deleted.
        ~QtSerialPortObject() override
        {
            close();
            run_on_io([this] {
                delete port_;
                port_ = nullptr;
            });
            io_thread_.quit();
            io_thread_.wait();
            delete context_;
        }

        // Settings are copied under the lock, and the device work runs on the I/O thread; results
        // come back through the captured locals, and exceptions are thrown only after returning to
        // the caller's thread.
        void open() override
        {
            QString name;
            int baud = 0;
            {
                std::lock_guard<std::mutex> g(m_);
                if (open_)
                    throw SerialError("Port is already open.");
                name = name_;
                baud = baud_;
            }
            if (name.isEmpty())
                throw SerialError("Port must be configured before it can be used.");

            QString error;
            QString denied_group;
            bool denied = false;
            bool opened = false;
            run_on_io([&] {
                ensure_port();
                port_->setPortName(name);
                port_->setBaudRate(baud);
                port_->setDataBits(QSerialPort::Data8);
                port_->setParity(QSerialPort::NoParity);
                port_->setStopBits(QSerialPort::OneStop);
                port_->setFlowControl(QSerialPort::NoFlowControl);
                // A read buffer size of 0 leaves Qt's buffer unbounded, so nothing is dropped
                // before take_received moves it to rx_.
                port_->setReadBufferSize(0);
                if (!port_->open(QIODevice::ReadWrite)) {
                    error = port_->errorString();
                    // Qt reports a lock held by another program as a permission error too;
                    // only the node's own permissions are the user's to mend. Checked here,
                    // with the credentials the open ran with.
                    if (port_->error() == QSerialPort::PermissionError) {
                        const QString node = port_device_node(name);
                        denied = device_access_denied(node);
                        if (denied)
                            denied_group = device_access_group(node);
                    }
                    // port_ is kept for the next attempt.
                    port_->clearError();
                    return;
                }
                {
                    // Reset only after a successful open, so a failed open leaves lost_ as it was.
                    std::lock_guard<std::mutex> g(m_);
                    rx_.clear();
                    rx_bytes_ = 0;
                    open_ = true;
                    lost_ = false;
                }
                // error_streak_ is used only on the I/O thread, so it needs no lock.
                error_streak_ = 0;
                // Bytes that were already waiting on the line are taken now, so that a caller who
                // drains the port right after opening sees them.
                for (int i = 0; i < 64 && port_->isOpen() && port_->waitForReadyRead(0); ++i) { }
                port_->clearError();
                // A loss found during the drain has already closed the port; opened is then false,
                // and open() throws with the not-open text.
                opened = port_->isOpen();
            });
            // Checked first, so the caller gets the owning group rather than a plain error.
            if (denied)
                throw PortAccessDenied(error.toStdString(), name, denied_group);
            if (!opened)
                throw SerialError(
                    error.isEmpty() ? std::string(kNotOpenText) : error.toStdString());
            controller_log().debug("Serial port {} opened at {} baud", name, baud);
        }

        // open_ is cleared and waiters are woken before the carried call, so a read() in another
        // thread returns at once even while the I/O thread is busy with a write, which notices the
        // flag within one slice.
        void close() override
        {
            {
                std::lock_guard<std::mutex> g(m_);
                open_ = false;
            }
            cv_.notify_all();
            run_on_io([this] {
                if (port_ && port_->isOpen())
                    port_->close();
                std::lock_guard<std::mutex> g(m_);
                open_ = false;
            });
        }

        bool is_open() const override
        {
            std::lock_guard<std::mutex> g(m_);
            return open_;
        }

        bool is_lost() const override
        {
            std::lock_guard<std::mutex> g(m_);
            return lost_;
        }

        QString port() const override
        {
            std::lock_guard<std::mutex> g(m_);
            return name_;
        }

        void set_port(const QString& name) override
        {
            std::lock_guard<std::mutex> g(m_);
            name_ = name;
        }

        int baudrate() const override
        {
            std::lock_guard<std::mutex> g(m_);
            return baud_;
        }

        void set_baudrate(int baud) override
        {
            std::lock_guard<std::mutex> g(m_);
            baud_ = baud;
        }

        std::optional<double> timeout() const override
        {
            std::lock_guard<std::mutex> g(m_);
            return timeout_;
        }

        void set_timeout(std::optional<double> seconds) override
        {
            std::lock_guard<std::mutex> g(m_);
            timeout_ = seconds;
        }

        std::optional<double> write_timeout() const override
        {
            std::lock_guard<std::mutex> g(m_);
            return write_timeout_;
        }

        void set_write_timeout(std::optional<double> seconds) override
        {
            std::lock_guard<std::mutex> g(m_);
            write_timeout_ = seconds;
        }

        qint64 in_waiting() const override
        {
            std::lock_guard<std::mutex> g(m_);
            if (!open_)
                throw SerialError(kNotOpenText);
            return rx_bytes_;
        }

        QByteArray read(qint64 n) override
        {
            std::unique_lock<std::mutex> lk(m_);
            if (!open_)
                throw SerialError(kNotOpenText);
            if (n <= 0)
                return {};
            // A close also ends the wait, so read returns what had arrived instead of sleeping
            // until the deadline.
            const auto ready = [&] { return rx_bytes_ >= n || !open_; };
            // nullopt waits without limit, a positive time-out waits until its deadline, and zero
            // or a negative value takes what is queued at once. Example: timeout 0.5 and n 10 with
            // 4 bytes queued return those 4 after half a second unless 6 more arrive.
            if (!timeout_) {
                cv_.wait(lk, ready);
            } else if (*timeout_ > 0) {
                const auto deadline = std::chrono::steady_clock::now()
                    + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(*timeout_));
                cv_.wait_until(lk, deadline, ready);
            }
            return take_locked(n);
        }

        std::vector<ReceivedChunk> read_chunks() override
        {
            std::lock_guard<std::mutex> g(m_);
            if (!open_)
                throw SerialError(kNotOpenText);
            // Whole chunks move out with their stamps, leaving the queue empty; the arrival
            // callback is left as it is.
            std::vector<ReceivedChunk> out(
                std::make_move_iterator(rx_.begin()), std::make_move_iterator(rx_.end()));
            rx_.clear();
            rx_bytes_ = 0;
            return out;
        }

        qint64 write(const QByteArray& data) override
        {
            std::optional<double> limit;
            {
                std::lock_guard<std::mutex> g(m_);
                if (!open_)
                    throw SerialError(kNotOpenText);
                // The time-out is read once here; a change during the write does not apply to it.
                limit = write_timeout_;
            }
            // Checked after the open check, so an empty write to a closed port still throws.
            if (data.isEmpty())
                return 0;
            QString error;
            bool done = false;
            // The caller blocks until the I/O thread has finished the whole write, time-out
            // included.
            run_on_io([&] { done = write_on_io(data, limit, error); });
            if (!done)
                throw SerialError(error.toStdString());
            return data.size();
        }

        void reset_input_buffer() override
        {
            if (!is_open())
                throw SerialError(kNotOpenText);
            // Discards the driver's input, then Qt's buffered bytes through readAll, which
            // bypasses take_received, and then rx_, so bytes already stamped are dropped too.
            run_on_io([this] {
                if (port_ && port_->isOpen()) {
                    port_->clear(QSerialPort::Input);
                    port_->readAll();
                }
                std::lock_guard<std::mutex> g(m_);
                rx_.clear();
                rx_bytes_ = 0;
            });
        }

        void reset_output_buffer() override
        {
            if (!is_open())
                throw SerialError(kNotOpenText);
            run_on_io([this] {
                if (port_ && port_->isOpen())
                    port_->clear(QSerialPort::Output);
            });
        }

        void set_lost_callback(std::function<void()> callback) override
        {
            std::lock_guard<std::mutex> g(m_);
            lost_callback_ = std::move(callback);
        }

        bool notify_next_arrival(std::function<void()> callback) override
        {
            std::lock_guard<std::mutex> g(m_);
            arrival_callback_ = std::move(callback);
            // The callback fires at once, still under the lock, when a chunk is already queued or
            // the loss has already happened; this port can always tell, so it returns true.
            if (arrival_callback_ && (!rx_.empty() || lost_))
                fire_arrival_locked();
            return true;
        }

    private:
        // Runs f directly when already on io_thread_, since a blocking queued call to one's own
        // thread would deadlock; otherwise the caller waits until f has run.
        template <typename F> void run_on_io(F&& f)
        {
            if (QThread::currentThread() == &io_thread_)
                f();
            else
                QMetaObject::invokeMethod(
                    context_, std::forward<F>(f), Qt::BlockingQueuedConnection);
        }

        // ---- I/O thread only ------------------------------------------------------------------

        void ensure_port()
        {
            // Made on the first open and reused afterwards; the connections use port_ as context,
            // so both slots run on io_thread_.
            if (port_)
                return;
            port_ = new QSerialPort;
            QObject::connect(port_, &QSerialPort::readyRead, port_, [this] { take_received(); });
            QObject::connect(port_, &QSerialPort::errorOccurred, port_,
                [this](QSerialPort::SerialPortError e) { handle_error(e); });
        }

        void take_received()
        {
            QByteArray bytes = port_->readAll();
            if (bytes.isEmpty())
                return;
            // readAll reads into a 16 KB block and keeps it for the one or two frames it got:
            // at the full line rate that held about 30 MB a second until the poll tick came.
            bytes.squeeze();
            // Any byte read ends the run of read errors.
            error_streak_ = 0;
            const double now = monotonic_seconds();
            {
                std::lock_guard<std::mutex> g(m_);
                // Bytes read after a close or loss are dropped.
                if (!open_)
                    return;
                rx_bytes_ += bytes.size();
                rx_.push_back(ReceivedChunk { std::move(bytes), now });
                // The waiting arrival callback runs once here, before readers blocked on cv_ are
                // woken.
                fire_arrival_locked();
            }
            cv_.notify_all();
        }

        void handle_error(QSerialPort::SerialPortError e)
        {
            // Only read and resource errors can mean an unplug; others, such as time-outs from
            // zero-time waits, are ignored here.
            if (e != QSerialPort::ReadError && e != QSerialPort::ResourceError)
                return;
            // Errors on a port already closed by close() or mark_lost are ignored.
            if (!port_->isOpen())
                return;
            const QString text = port_->errorString();
            // The text is saved and the error cleared first, so the next error is reported afresh.
            port_->clearError();
            // A write or a flush may have taken the bytes a read notification was for; Qt then
            // reports an error on a healthy line. Only a hang-up on the descriptor is a loss.
            if (!descriptor_gone(static_cast<int>(port_->handle()))
                && ++error_streak_ < kMaxErrorStreak) {
                if (spurious_log_.should_log())
                    controller_log().debug("Read error on a healthy line ignored (#{}): {}",
                        spurious_log_.count(), text);
                take_received(); // readAll() also restarts reading after a resource error
                return;
            }
            // Reached on a hang-up or error on the descriptor, or on the 64th error in a row with
            // no byte read in between.
            mark_lost(text);
        }

        // The flags change under the lock, but the Qt close, the log and the callback run after it
        // is released; the open_ check makes a repeated report a no-op, so the callback runs once
        // per loss.
        void mark_lost(const QString& reason)
        {
            std::function<void()> callback;
            QString name;
            {
                std::lock_guard<std::mutex> g(m_);
                if (!open_)
                    return;
                open_ = false;
                lost_ = true;
                callback = lost_callback_;
                name = name_;
                fire_arrival_locked();
            }
            cv_.notify_all();
            port_->close();
            controller_log().warning("Serial port {} lost: {}", name, reason);
            if (callback)
                callback();
        }

        bool write_on_io(const QByteArray& data, std::optional<double> limit, QString& error)
        {
            // Both Qt's state and the shared flag are checked, since a close may have come between
            // write()'s own check and this call.
            if (!port_ || !port_->isOpen() || !is_open()) {
                error = kNotOpenText;
                return false;
            }
            // QSerialPort::write only queues into Qt's buffer; a short count means the data was
            // refused.
            if (port_->write(data) != data.size()) {
                error = port_->errorString();
                port_->clearError();
                return false;
            }
            const auto start = std::chrono::steady_clock::now();
            // waitForBytesWritten returns after one chunk left: wait until all of it has.
            while (port_->bytesToWrite() > 0) {
                if (!is_open() || !port_->isOpen()) {
                    error = QStringLiteral("Port closed during write");
                    return false;
                }
                int slice = kWriteSliceMs;
                if (limit) {
                    const double left = *limit
                        - std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                              .count();
                    if (left <= 0) {
                        // The unsent rest is discarded so that it cannot go out later, ahead of
                        // the next write.
                        port_->clear(QSerialPort::Output);
                        error = QStringLiteral("Write timeout");
                        return false;
                    }
                    // Example: a 0.05 s limit with 35 ms gone leaves 15 ms, so the slice is 15;
                    // with 0.4 ms left, 0 is raised to 1 ms.
                    slice = std::max(1, std::min(slice, static_cast<int>(left * 1000.0)));
                }
                if (!port_->waitForBytesWritten(slice)) {
                    const auto e = port_->error();
                    // A slice that timed out, or ended with no error recorded, loops back to
                    // re-check the close and the deadline; any other error ends the write.
                    if (e == QSerialPort::TimeoutError || e == QSerialPort::NoError) {
                        port_->clearError();
                        continue;
                    }
                    error = port_->errorString();
                    port_->clearError();
                    return false;
                }
            }
            return true;
        }

        // ---- any thread, under m_ -------------------------------------------------------------

        void fire_arrival_locked()
        {
            // Called under the lock, so that a withdrawal is final once it returns; the callback
            // only posts.
            if (!arrival_callback_)
                return;
            // Cleared before the call, so each registration fires at most once.
            const std::function<void()> callback = std::move(arrival_callback_);
            arrival_callback_ = nullptr;
            callback();
        }

        // Takes whole chunks from the front until one is longer than what is still wanted, then
        // splits that one, leaving its stamp on the rest. Example: chunks of 3 and 5 bytes with n
        // 4 give all 3 plus 1 from the second, which keeps 4; rx_bytes_ falls from 8 to 4.
        QByteArray take_locked(qint64 n)
        {
            QByteArray out;
            while (!rx_.empty() && out.size() < n) {
                ReceivedChunk& front = rx_.front();
                const qint64 want = n - out.size();
                if (front.bytes.size() <= want) {
                    out += front.bytes;
                    rx_bytes_ -= front.bytes.size();
                    rx_.pop_front();
                } else {
                    out += front.bytes.left(static_cast<int>(want));
                    front.bytes.remove(0, static_cast<int>(want));
                    rx_bytes_ -= want;
                }
            }
            return out;
        }

        QThread io_thread_;
        QObject* context_ = nullptr; // lives on io_thread_; target of the carried calls
        QSerialPort* port_ = nullptr; // created, used and deleted on io_thread_ only
        int error_streak_ = 0; // io_thread_ only
        log::Throttle spurious_log_ { 1000 };

        mutable std::mutex m_; // guards everything below
        std::condition_variable cv_; // signalled on new bytes and on close
        std::deque<ReceivedChunk> rx_;
        // The sum of the chunk sizes in rx_, kept in step by every push, take and clear.
        qint64 rx_bytes_ = 0;
        bool open_ = false;
        // Set by mark_lost and cleared only by a successful open; close() leaves it.
        bool lost_ = false;
        QString name_;
        int baud_ = 9600;
        // nullopt by default, so read() waits until n bytes come or the port closes.
        std::optional<double> timeout_;
        std::optional<double> write_timeout_;
        std::function<void()> lost_callback_;
        std::function<void()> arrival_callback_; // one shot: see notify_next_arrival
    };

    std::mutex factory_mutex; // guards factory_override
    // Copied under factory_mutex and called outside it, so a factory may itself replace the
    // override without deadlock.
    std::function<SerialPortPtr()> factory_override;

} // namespace

qint64 read_waiting(SerialPort& port)
{
    // The bytes read are discarded; only their count is returned, and a count of zero or less
    // skips the read.
    const qint64 waiting = port.in_waiting();
    if (waiting <= 0)
        return 0;
    return port.read(waiting).size();
}

SerialPortPtr make_serial_port()
{
    std::function<SerialPortPtr()> factory;
    {
        std::lock_guard<std::mutex> g(factory_mutex);
        factory = factory_override;
    }
    if (factory)
        return factory();
    return std::make_shared<QtSerialPortObject>();
}

void set_serial_port_factory_for_test(std::function<SerialPortPtr()> factory)
{
    std::lock_guard<std::mutex> g(factory_mutex);
    factory_override = std::move(factory);
}

} // namespace kvt
