// The port object shared by the device handle, the protocol's send path and the flasher.
// Any thread may call any method: the real port keeps its QSerialPort on an I/O thread of its
// own and hands received bytes over through a locked buffer. Tests use an in-memory fake.
#pragma once

#include "kvt_protocol_clock.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kvt {

/// A failure of the serial layer; what() is the layer's own text.
class SerialError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// An open refused because this user may not read and write the port's device node; what() is
/// the layer's own text. `group` owns the node and may use it (empty when no group may).
class PortAccessDenied : public SerialError
{
public:
    PortAccessDenied(const std::string& what, QString port, QString group)
        : SerialError(what), port_(std::move(port)), group_(std::move(group))
    { }

    const QString& port() const { return port_; }

    const QString& group() const { return group_; }

private:
    QString port_;
    QString group_;
};

/// Bytes as one read of the line gave them, stamped with their arrival (monotonic seconds).
struct ReceivedChunk
{
    QByteArray bytes;
    double arrival_s = 0.0;
};

class SerialPort
{
public:
    virtual ~SerialPort() = default;

    /// Opens `port()` at `baudrate()`, 8N1, no flow control, raw. Throws SerialError with the
    /// serial layer's text; a failed open leaves the port closed.
    virtual void open() = 0;
    /// Closes; wakes any thread blocked in read(). Harmless when closed.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    /// True once an I/O or resource error (unplug) has closed the port; cleared by open().
    virtual bool is_lost() const = 0;

    /// Name or path of the port, and its baud rate; changing either applies at the next open().
    virtual QString port() const = 0;
    virtual void set_port(const QString& name) = 0;
    virtual int baudrate() const = 0;
    virtual void set_baudrate(int baud) = 0;

    /// Read time-out in seconds for read(): nullopt blocks until `n` bytes came, 0 never blocks.
    virtual std::optional<double> timeout() const = 0;
    virtual void set_timeout(std::optional<double> seconds) = 0;
    /// Write time-out in seconds: nullopt waits until the bytes have left.
    virtual std::optional<double> write_timeout() const = 0;
    virtual void set_write_timeout(std::optional<double> seconds) = 0;

    /// Bytes received and not yet read. Throws SerialError when the port is closed.
    virtual qint64 in_waiting() const = 0;
    /// Up to `n` bytes: returns when `n` arrived, the time-out ran out (fewer bytes), or the port
    /// was closed (what had arrived). Throws SerialError when the port is not open at the call.
    virtual QByteArray read(qint64 n) = 0;
    /// Every received chunk not yet read, oldest first, with arrival stamps; never blocks.
    /// Throws SerialError when the port is not open.
    virtual std::vector<ReceivedChunk> read_chunks() = 0;
    /// Writes all of `data` within the write time-out; returns the count written.
    /// Throws SerialError when the port is closed or the write fails or times out.
    virtual qint64 write(const QByteArray& data) = 0;
    virtual void reset_input_buffer() = 0;
    virtual void reset_output_buffer() = 0;

    /// Called once per loss, on an internal thread: it may only post, never block.
    virtual void set_lost_callback(std::function<void()> callback) = 0;

    /// Lets a reader sleep until there is something to read: `callback` runs once when the next
    /// chunk arrives or the port is lost (on an internal thread), or at once when a chunk is
    /// already waiting or the loss already happened (on the calling thread). It may only post,
    /// never block. A new call replaces the waiting callback; an empty one withdraws it, and no
    /// call of the old one runs after that returns. False when the port cannot tell: the caller
    /// must keep polling.
    virtual bool notify_next_arrival(std::function<void()> callback)
    {
        (void)callback;
        return false;
    }

    /// Convenience: set_port, set_baudrate, open.
    void open(const QString& name, int baud)
    {
        set_port(name);
        set_baudrate(baud);
        open();
    }
};

using SerialPortPtr = std::shared_ptr<SerialPort>;

/// Reads away every byte `port` holds now; the count read. Throws as in_waiting() and read().
qint64 read_waiting(SerialPort& port);

/// Makes a real, closed port object. Tests may replace what it makes.
SerialPortPtr make_serial_port();
void set_serial_port_factory_for_test(std::function<SerialPortPtr()> factory);

} // namespace kvt
