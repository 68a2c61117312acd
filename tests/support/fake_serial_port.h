// A scripted in-memory SerialPort for unit tests; thread-safe like the real one.
//
// Controls:
//   feed_received(bytes)          bytes the device sends, readable at once
//   feed_received_after(s, bytes) bytes that become readable `s` seconds from now
//   set_responder(fn)             called with each write; its Reply bytes are fed (optionally late)
//   written()                     every write() call's bytes, in order (one entry per call)
//   fail_next_open()              the next open() throws SerialError
//   fail_writes(bool)             write() throws SerialError while set
//   fail_closes(bool)             close() throws SerialError while set (the port stays open)
//   inject_unplug()               closes the port, marks it lost, runs the lost callback
//   open_count(), read_calls()    call counters
#pragma once

#include "serial_port.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kvt::test {

class FakeSerialPort : public SerialPort
{
public:
    /// What a responder sends back for one write: `bytes` after `delay_s` seconds.
    struct Reply
    {
        QByteArray bytes;
        double delay_s = 0.0;
    };

    using Responder = std::function<std::vector<Reply>(const QByteArray& written)>;

    FakeSerialPort();

    // SerialPort
    void open() override;
    void close() override;
    bool is_open() const override;
    bool is_lost() const override;
    QString port() const override;
    void set_port(const QString& name) override;
    int baudrate() const override;
    void set_baudrate(int baud) override;
    std::optional<double> timeout() const override;
    void set_timeout(std::optional<double> seconds) override;
    std::optional<double> write_timeout() const override;
    void set_write_timeout(std::optional<double> seconds) override;
    qint64 in_waiting() const override;
    QByteArray read(qint64 n) override;
    std::vector<ReceivedChunk> read_chunks() override;
    qint64 write(const QByteArray& data) override;
    void reset_input_buffer() override;
    void reset_output_buffer() override;
    void set_lost_callback(std::function<void()> callback) override;
    using SerialPort::open;

    // Controls
    void feed_received(const QByteArray& bytes);
    void feed_received_after(double delay_s, const QByteArray& bytes);
    void set_responder(Responder responder);
    std::vector<QByteArray> written() const;
    void fail_next_open();
    void fail_writes(bool fail);
    void fail_closes(bool fail);
    void inject_unplug();
    int open_count() const;
    int read_calls() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Pending
    {
        Clock::time_point due;
        QByteArray bytes;
    };

    // Moves pending bytes whose time has come into rx_. Caller holds mutex_.
    void release_due_locked() const;
    void schedule_locked(double delay_s, const QByteArray& bytes);

    mutable std::mutex mutex_; // guards everything below
    mutable std::condition_variable cv_;
    mutable QByteArray rx_;
    mutable std::deque<Pending> pending_; // ordered by due time
    std::vector<QByteArray> written_;
    Responder responder_;
    std::function<void()> lost_callback_;
    QString port_ = QStringLiteral("fake0");
    int baud_ = 115200;
    std::optional<double> timeout_;
    std::optional<double> write_timeout_;
    bool open_ = false;
    bool lost_ = false;
    bool fail_next_open_ = false;
    bool fail_writes_ = false;
    bool fail_closes_ = false;
    int open_count_ = 0;
    int read_calls_ = 0;
};

} // namespace kvt::test
