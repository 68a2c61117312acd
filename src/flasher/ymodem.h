// YMODEM sender for the tester's bootloader: 1024-byte blocks with CRC-16, one image held in
// memory. Blocking: runs on the flasher's worker thread and assumes it alone uses the port for
// the whole transfer. Texts and progress are reported on that same thread.
#pragma once

#include "serial_port.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace kvt {

namespace ymodem {
    constexpr char SOH = 0x01;
    constexpr char STX = 0x02;
    constexpr char EOT = 0x04;
    constexpr char ACK = 0x06;
    constexpr char NAK = 0x15;
    constexpr char CAN = 0x18;
    constexpr char C_CHAR = 0x43;
    constexpr char PAD = 0x1A;
    constexpr int kHeaderDataBytes = 128;
    constexpr int kBlockDataBytes = 1024;
    /// Sends of one data block, the first included, before a receiver that keeps asking for
    /// it again ends the transfer.
    constexpr int kMaxBlockSends = 3;
} // namespace ymodem

/// Every wait of the sender, in seconds. Defaults are the bootloader's documented limits.
struct YmodemTimings
{
    double request_wait_s = 15.0; ///< first C, asking for the file block
    double handshake_wait_s = 30.0; ///< C after the file block, asking for data
    double ack_wait_s = 5.0; ///< ACK of each data block
    double late_c_wait_s = 10.0; ///< C after the ACK wait, asking for the block again
    double eot_nak_wait_s = 2.0; ///< NAK after EOT
    double end_request_wait_s = 2.0; ///< C asking for the end block
    double block_pause_s = 0.002; ///< pause before each data block
    double poll_read_timeout_s = 0.1; ///< read time-out while a wait polls the port
};

/// Where the sender's progress lines go (the flasher's log view, or an adapter of it).
class TextView
{
public:
    virtual ~TextView() = default;
    virtual void append(const QString& text) = 0;
};

/// A TextView over a function, for callers that already have one.
class CallbackTextView : public TextView
{
public:
    explicit CallbackTextView(std::function<void(const QString&)> fn) : fn_(std::move(fn)) { }

    void append(const QString& text) override
    {
        if (fn_)
            fn_(text);
    }

private:
    std::function<void(const QString&)> fn_;
};

/// CRC-16/XMODEM (poly 0x1021, init 0, not reflected, no final XOR).
std::uint16_t _crc16_xmodem(const QByteArray& data);

/// True when `expected_char` is read within `timeout_seconds`. False on time-out, on a closed
/// port (at once) and when the receiver cancels (two CAN in a row). Restores the port's read
/// time-out on every way out.
bool _wait_for_char(SerialPort& serial, char expected_char, double timeout_seconds,
    const YmodemTimings& timings = YmodemTimings {});

/// Builds and writes the file block (block 0). False when the name is empty, not ASCII, or the
/// name and size text do not fit, or when the write fails.
bool _send_initial_packet(SerialPort& serial, const QString& file_name, qint64 file_size);

/// Builds and writes one data block; `data` (at most 1024 bytes) is padded with 0x1A.
/// False when `data` is too long or the write fails.
bool _send_data_packet(SerialPort& serial, int packet_number, const QByteArray& data);

/// The file block (133 bytes) and one data block (1029 bytes) as they go on the wire; empty
/// when they cannot be built.
QByteArray build_initial_packet(const QString& file_name, qint64 file_size);
QByteArray build_data_packet(int packet_number, const QByteArray& data);
/// The closing empty block 0.
QByteArray build_end_packet();

/// Sends `firmware_data` over the open `serial`. True once every data block was acknowledged
/// and the end block has been written; false on any failure, after a text saying which. A C
/// in place of a block's ACK (or after its ACK wait) asks for that block again. Leaves the port open and configured as it
/// was. `textview` may be null; `progress_callback` gets whole percents and may be empty.
bool YModemTransfer(const QByteArray& firmware_data, const QString& file_name, SerialPort& serial,
    TextView* textview, const std::function<void(int)>& progress_callback = {},
    const YmodemTimings& timings = YmodemTimings {});

/// The names the flashers use for YModemTransfer.
bool YmodemFromMemoryStable(const QByteArray& firmware_data, const QString& file_name,
    SerialPort& serial, TextView* textview, const std::function<void(int)>& progress_callback = {},
    const YmodemTimings& timings = YmodemTimings {});
bool YmodemFromMemory(const QByteArray& firmware_data, const QString& file_name, SerialPort& serial,
    TextView* textview, const std::function<void(int)>& progress_callback = {},
    const YmodemTimings& timings = YmodemTimings {});

} // namespace kvt
