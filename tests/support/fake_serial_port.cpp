/*
 * Simulates a serial device in memory: bytes the device sends wait in a pending queue sorted by
 * due time until their time comes, then move into a receive buffer that read, in_waiting and
 * read_chunks drain. Every member takes one mutex, and a condition variable wakes a blocked read
 * when bytes are scheduled, the port closes or an unplug is injected. A write records its bytes
 * and, if a responder is set, calls it outside the lock and schedules each reply it returns.
 * Failure switches make open, write or close throw SerialError.
 */
#include "fake_serial_port.h"

#include <algorithm>

namespace kvt::test {

FakeSerialPort::FakeSerialPort() = default;

void FakeSerialPort::open()
{
    std::lock_guard<std::mutex> g(mutex_);
    ++open_count_;
    // The failure fires once and the attempt still counts in open_count, so a test can see that
    // the open was tried.
    if (fail_next_open_) {
        fail_next_open_ = false;
        throw SerialError("could not open " + port_.toStdString());
    }
    open_ = true;
    lost_ = false;
}

void FakeSerialPort::close()
{
    std::lock_guard<std::mutex> g(mutex_);
    if (fail_closes_)
        throw SerialError("close failed");
    open_ = false;
    cv_.notify_all();
}

bool FakeSerialPort::is_open() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return open_;
}

bool FakeSerialPort::is_lost() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return lost_;
}

QString FakeSerialPort::port() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return port_;
}

void FakeSerialPort::set_port(const QString& name)
{
    std::lock_guard<std::mutex> g(mutex_);
    port_ = name;
}

int FakeSerialPort::baudrate() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return baud_;
}

void FakeSerialPort::set_baudrate(int baud)
{
    std::lock_guard<std::mutex> g(mutex_);
    baud_ = baud;
}

std::optional<double> FakeSerialPort::timeout() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return timeout_;
}

void FakeSerialPort::set_timeout(std::optional<double> seconds)
{
    std::lock_guard<std::mutex> g(mutex_);
    timeout_ = seconds;
}

std::optional<double> FakeSerialPort::write_timeout() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return write_timeout_;
}

void FakeSerialPort::set_write_timeout(std::optional<double> seconds)
{
    std::lock_guard<std::mutex> g(mutex_);
    write_timeout_ = seconds;
}

// Pending is sorted by due time, so the scan stops at the first entry still in the future; rx_ is
// mutable so const readers such as in_waiting can release bytes too.
void FakeSerialPort::release_due_locked() const
{
    const auto now = Clock::now();
    while (!pending_.empty() && pending_.front().due <= now) {
        rx_ += pending_.front().bytes;
        pending_.pop_front();
    }
}

void FakeSerialPort::schedule_locked(double delay_s, const QByteArray& bytes)
{
    // Example: feed_received_after(0.5, A) then feed_received(B) leaves A pending, so B is
    // inserted with a due time of now ahead of A and becomes readable first.
    if (delay_s <= 0) {
        // Keep order behind anything already scheduled for now.
        release_due_locked();
        if (pending_.empty()) {
            rx_ += bytes;
            cv_.notify_all();
            return;
        }
    }
    const auto due = Clock::now()
        + std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(0.0, delay_s)));
    // upper_bound puts a new entry after all entries with the same due time, so replies due
    // together keep the order they were scheduled in.
    auto pos = std::upper_bound(pending_.begin(), pending_.end(), due,
        [](Clock::time_point t, const Pending& p) { return t < p.due; });
    pending_.insert(pos, Pending { due, bytes });
    cv_.notify_all();
}

qint64 FakeSerialPort::in_waiting() const
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!open_)
        throw SerialError("port is not open");
    release_due_locked();
    return rx_.size();
}

QByteArray FakeSerialPort::read(qint64 n)
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++read_calls_;
    if (!open_)
        throw SerialError("port is not open");
    // No timeout means wait until n bytes arrive or the port closes; a timeout of 0 returns at
    // once with whatever is buffered.
    std::optional<Clock::time_point> deadline;
    if (timeout_)
        deadline = Clock::now()
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timeout_));
    for (;;) {
        release_due_locked();
        if (rx_.size() >= n || !open_)
            break;
        const auto now = Clock::now();
        if (deadline && now >= *deadline)
            break;
        // The wait ends at the earlier of the deadline and the next pending due time, because a
        // scheduled reply becoming due notifies nobody.
        std::optional<Clock::time_point> wake = deadline;
        if (!pending_.empty() && (!wake || pending_.front().due < *wake))
            wake = pending_.front().due;
        if (wake)
            cv_.wait_until(lock, *wake);
        else
            cv_.wait(lock);
    }
    // After a timeout or a close this returns fewer than n bytes, possibly none.
    const QByteArray out = rx_.left(static_cast<int>(n));
    rx_.remove(0, out.size());
    return out;
}

std::vector<ReceivedChunk> FakeSerialPort::read_chunks()
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!open_)
        throw SerialError("port is not open");
    release_due_locked();
    std::vector<ReceivedChunk> chunks;
    if (!rx_.isEmpty()) {
        // All buffered bytes come back as one chunk stamped with the steady clock's seconds at
        // this call, not with their own arrival times.
        const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
        chunks.push_back(ReceivedChunk { rx_, now });
        rx_.clear();
    }
    return chunks;
}

qint64 FakeSerialPort::write(const QByteArray& data)
{
    Responder responder;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!open_)
            throw SerialError("port is not open");
        if (fail_writes_)
            throw SerialError("write failed");
        written_.push_back(data);
        responder = responder_;
    }
    // The responder runs without the lock held, so it may call feed_received or other controls on
    // this same port.
    if (responder) {
        const std::vector<Reply> replies = responder(data);
        std::lock_guard<std::mutex> g(mutex_);
        for (const Reply& r : replies)
            schedule_locked(r.delay_s, r.bytes);
    }
    return data.size();
}

void FakeSerialPort::reset_input_buffer()
{
    std::lock_guard<std::mutex> g(mutex_);
    // Bytes already due are released first so they are discarded too; bytes scheduled for later
    // survive the reset.
    release_due_locked();
    rx_.clear();
}

void FakeSerialPort::reset_output_buffer() { }

void FakeSerialPort::set_lost_callback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> g(mutex_);
    lost_callback_ = std::move(callback);
}

void FakeSerialPort::feed_received(const QByteArray& bytes)
{
    std::lock_guard<std::mutex> g(mutex_);
    schedule_locked(0.0, bytes);
}

void FakeSerialPort::feed_received_after(double delay_s, const QByteArray& bytes)
{
    std::lock_guard<std::mutex> g(mutex_);
    schedule_locked(delay_s, bytes);
}

void FakeSerialPort::set_responder(Responder responder)
{
    std::lock_guard<std::mutex> g(mutex_);
    responder_ = std::move(responder);
}

std::vector<QByteArray> FakeSerialPort::written() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return written_;
}

void FakeSerialPort::fail_next_open()
{
    std::lock_guard<std::mutex> g(mutex_);
    fail_next_open_ = true;
}

void FakeSerialPort::fail_writes(bool fail)
{
    std::lock_guard<std::mutex> g(mutex_);
    fail_writes_ = fail;
}

void FakeSerialPort::fail_closes(bool fail)
{
    std::lock_guard<std::mutex> g(mutex_);
    fail_closes_ = fail;
}

void FakeSerialPort::inject_unplug()
{
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!open_)
            return;
        open_ = false;
        lost_ = true;
        callback = lost_callback_;
        cv_.notify_all();
    }
    // The lost callback runs outside the lock so it may query or close this port; unplugging a
    // port that is not open runs nothing.
    if (callback)
        callback();
}

int FakeSerialPort::open_count() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return open_count_;
}

int FakeSerialPort::read_calls() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return read_calls_;
}

} // namespace kvt::test
