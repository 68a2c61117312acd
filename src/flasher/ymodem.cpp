/*
 * Sends one in-memory image to a YMODEM-1K receiver over a blocking serial port. YModemTransfer
 * drives the exchange: it waits for the receiver's C, sends the file block, waits for a second C,
 * then sends 1024-byte data blocks that each wait for an ACK, and ends with EOT and an empty block
 * 0. Every wait goes through wait_for, which polls with a short read time-out and puts the port's
 * own time-out back afterwards. drop_stale_answers clears queued replies before a send so each
 * answer is matched to its own send. Port exceptions are caught at each level and become false
 * plus a text.
 */
#include "ymodem.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

#include <chrono>
#include <optional>
#include <thread>

namespace kvt {

namespace {

    using Clock = std::chrono::steady_clock;
    using namespace ymodem;

    // Hex plus the character for printable ASCII, e.g. 0x43 gives "0x43 ('C')" while 0x06 gives
    // only "0x06".
    QString byte_name(char c)
    {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F)
            return QString::asprintf("0x%02X ('%c')", u, c);
        return QString::asprintf("0x%02X", u);
    }

    // Every byte outside 0x20..0x7E becomes a dot, so the time-out log can show a readable line
    // beside the hex dump.
    QString printable(const QByteArray& bytes)
    {
        QString s;
        for (char c : bytes) {
            const auto u = static_cast<unsigned char>(c);
            s += (u >= 0x20 && u < 0x7F) ? QChar(c) : QChar('.');
        }
        return s;
    }

    // closed and cancelled are kept apart from timed_out so the caller can report an unplugged
    // port or a receiver that gave up instead of a time-out.
    enum class WaitResult { found, timed_out, closed, cancelled };

    // saw_nak and saw_c are recorded even when the wait times out; the block retry logic in
    // YModemTransfer reads them to decide whether the receiver asked for the block again.
    struct WaitOutcome
    {
        WaitResult result = WaitResult::timed_out;
        bool saw_nak = false;
        bool saw_c = false; // a C that was not the awaited byte
    };

    // Puts the read time-out back whatever way the wait ends.
    class ReadTimeoutRestore
    {
    public:
        // Captures the current read time-out at construction, before wait_for replaces it with the
        // poll time-out.
        explicit ReadTimeoutRestore(SerialPort& serial) : serial_(serial), saved_(serial.timeout())
        { }

        ~ReadTimeoutRestore()
        {
            // An exception must not leave a destructor, so a failed restore is only logged.
            try {
                serial_.set_timeout(saved_);
            } catch (const std::exception& e) {
                flasher_log().debug("could not restore the read time-out: {}", e.what());
            }
        }

        // Copying would restore the same saved time-out twice.
        ReadTimeoutRestore(const ReadTimeoutRestore&) = delete;
        ReadTimeoutRestore& operator=(const ReadTimeoutRestore&) = delete;

    private:
        SerialPort& serial_;
        std::optional<double> saved_;
    };

    // Polls the port until `expected` arrives (never, when it is empty), the time runs out, the port
    // is closed or the receiver cancels. Bytes after the awaited one in the same batch are dropped.
    WaitOutcome wait_for(SerialPort& serial, std::optional<char> expected, double timeout_s,
        const YmodemTimings& timings)
    {
        WaitOutcome out;
        const QString what =
            expected ? byte_name(*expected) : QStringLiteral("nothing (block refused)");
        // A closed port ends the wait at once, before the read time-out is touched.
        if (!serial.is_open()) {
            flasher_log().debug("wait for {}: port is closed", what);
            out.result = WaitResult::closed;
            return out;
        }
        flasher_log().debug("waiting for {}, time-out {} s", what, timeout_s);

        // Constructed before set_timeout so every return below, including the found and cancelled
        // exits from inside the loop, puts the original time-out back.
        ReadTimeoutRestore restore(serial);
        serial.set_timeout(timings.poll_read_timeout_s);
        // The fractional seconds are converted to the steady clock's ticks; with a 0.1 s poll, a 5
        // s ACK wait on a silent line makes about 50 reads.
        const auto deadline = Clock::now()
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
        QByteArray received;
        // Kept across the single-byte read and the batch, so two CAN split between them still
        // count as a cancel.
        bool previous_was_can = false;

        // True when `c` ends the wait (found or cancelled); records a NAK.
        auto scan = [&](char c) {
            // The awaited byte is checked first, so waiting for NAK ends the wait rather than just
            // setting saw_nak.
            if (expected && c == *expected) {
                flasher_log().debug("found {}", byte_name(c));
                out.result = WaitResult::found;
                return true;
            }
            if (c == NAK)
                out.saw_nak = true;
            if (c == C_CHAR)
                out.saw_c = true;
            // Only two CAN in a row cancel; any other byte between them resets the pair.
            if (c == CAN) {
                if (previous_was_can) {
                    flasher_log().debug("receiver cancelled (CAN CAN)");
                    out.result = WaitResult::cancelled;
                    return true;
                }
                previous_was_can = true;
            } else {
                previous_was_can = false;
            }
            return false;
        };

        // Each pass blocks at most the poll time-out for one byte, then drains whatever is already
        // buffered without waiting.
        while (Clock::now() < deadline) {
            if (!serial.is_open()) {
                flasher_log().debug("port closed while waiting for {}", what);
                out.result = WaitResult::closed;
                return out;
            }
            QByteArray one;
            // A failing read is logged and the loop goes on until the deadline; it does not end
            // the wait.
            try {
                one = serial.read(1);
            } catch (const std::exception& e) {
                flasher_log().debug("read failed: {}", e.what());
                continue;
            }
            // An empty read means the poll time-out passed with nothing on the line.
            if (one.isEmpty())
                continue;
            received += one;
            flasher_log().debug("received {}", byte_name(one.at(0)));
            if (scan(one.at(0)))
                return out;

            QByteArray batch;
            try {
                const qint64 waiting = serial.in_waiting();
                if (waiting > 0)
                    batch = serial.read(waiting);
            } catch (const std::exception& e) {
                flasher_log().debug("read failed: {}", e.what());
            }
            if (batch.isEmpty())
                continue;
            received += batch;
            flasher_log().debug("received batch {}", QString::fromLatin1(batch.toHex(' ')));
            for (char c : batch) {
                if (scan(c))
                    return out;
            }
        }
        // received holds every byte of the wait, shown as text and hex, to tell line noise from a
        // wrong answer.
        flasher_log().debug("timed out waiting for {}; received '{}' [{}]", what,
            printable(received), QString::fromLatin1(received.toHex(' ')));
        out.result = WaitResult::timed_out;
        return out;
    }

    // A short write counts as failure just like an exception; the caller sees only false.
    bool write_block(SerialPort& serial, const QByteArray& block)
    {
        try {
            return serial.write(block) == block.size();
        } catch (const std::exception& e) {
            flasher_log().debug("write of {} bytes failed: {}", block.size(), e.what());
            return false;
        }
    }

    // Reads away what came before a send, so that its one answer is not confused with a late
    // answer to an earlier one. True when the receiver cancelled in it.
    bool drop_stale_answers(SerialPort& serial)
    {
        // Reads only what is already buffered; it never waits for more.
        QByteArray stale;
        try {
            const qint64 waiting = serial.in_waiting();
            if (waiting > 0)
                stale = serial.read(waiting);
        } catch (const std::exception& e) {
            flasher_log().debug("read failed: {}", e.what());
        }
        if (!stale.isEmpty())
            flasher_log().debug(
                "dropped before the send: [{}]", QString::fromLatin1(stale.toHex(' ')));
        // A cancel is seen only as two adjacent CAN bytes in the drained bytes, the same rule
        // wait_for applies.
        return stale.contains(QByteArray(2, CAN));
    }

    // Appends data and then its CRC high byte first to the header already in block; 3 header
    // bytes, 1024 data bytes and 2 CRC bytes give 1029.
    QByteArray with_crc(QByteArray block, const QByteArray& data)
    {
        const std::uint16_t crc = _crc16_xmodem(data);
        block += data;
        block += static_cast<char>(crc >> 8);
        block += static_cast<char>(crc & 0xFF);
        return block;
    }

} // namespace

// MSB-first bitwise CRC: each byte is XORed into the high byte, then eight shifts, XORing the
// polynomial whenever the top bit falls out.
std::uint16_t _crc16_xmodem(const QByteArray& data)
{
    std::uint16_t crc = 0;
    for (char ch : data) {
        crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(ch) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

// Only found gives true; time-out, closed port and cancel all give false, as does an exception
// from the port.
bool _wait_for_char(
    SerialPort& serial, char expected_char, double timeout_seconds, const YmodemTimings& timings)
{
    try {
        return wait_for(serial, expected_char, timeout_seconds, timings).result
            == WaitResult::found;
    } catch (const std::exception& e) {
        flasher_log().debug("wait for {} failed: {}", byte_name(expected_char), e.what());
        return false;
    }
}

// Data area is name, NUL, decimal size, NUL, then zeros to 128 bytes; "fw.bin" with size 1000
// gives 6+1+4+1 = 12 bytes plus 116 zeros.
QByteArray build_initial_packet(const QString& file_name, qint64 file_size)
{
    // An empty name, a negative size, a NUL or any character at or above 0x80 yields an empty
    // array, which callers treat as not built.
    if (file_name.isEmpty() || file_size < 0)
        return {};
    for (QChar ch : file_name) {
        if (ch.unicode() == 0 || ch.unicode() >= 0x80)
            return {};
    }
    QByteArray data = file_name.toLatin1();
    data += '\0';
    data += QByteArray::number(file_size);
    data += '\0';
    // Name plus size text longer than 128 bytes cannot fit this block.
    if (data.size() > kHeaderDataBytes)
        return {};
    data.append(kHeaderDataBytes - data.size(), '\0');
    QByteArray block;
    // Block 0 header: SOH marks a 128-byte block, then block number 0.
    block += SOH;
    block += '\0';
    block += '\0'; // this bootloader wants 0x00 here, not the complement 0xFF
    return with_crc(block, data);
}

QByteArray build_data_packet(int packet_number, const QByteArray& data)
{
    // A negative number or more than 1024 bytes yields an empty array.
    if (packet_number < 0 || data.size() > kBlockDataBytes)
        return {};
    QByteArray payload = data;
    // Always a full 1024-byte block; a short last slice is padded with PAD.
    payload.append(kBlockDataBytes - payload.size(), PAD);
    // Numbers wrap modulo 256: packet 256 goes out as 0x00 with complement 0xFF, packet 257 as
    // 0x01 with 0xFE.
    const auto number = static_cast<unsigned char>(packet_number % 256);
    QByteArray block;
    block += STX;
    block += static_cast<char>(number);
    block += static_cast<char>(255 - number);
    return with_crc(block, payload);
}

QByteArray build_end_packet()
{
    QByteArray block;
    block += SOH;
    block += '\0';
    block += '\0';
    // Same header as the file block with an all-zero 128-byte data area, the YMODEM marker for no
    // further file.
    return with_crc(block, QByteArray(kHeaderDataBytes, '\0'));
}

bool _send_initial_packet(SerialPort& serial, const QString& file_name, qint64 file_size)
{
    try {
        const QByteArray block = build_initial_packet(file_name, file_size);
        if (block.isEmpty()) {
            flasher_log().debug("file block not built: name '{}' ({} characters), size {}",
                file_name, file_name.size(), file_size);
            return false;
        }
        // The CRC sits at offsets 131 and 132, after 3 header bytes and 128 data bytes.
        const auto crc = static_cast<unsigned>((static_cast<unsigned char>(block.at(131)) << 8)
            | static_cast<unsigned char>(block.at(132)));
        flasher_log().debug("file block: name '{}', size {}, length {}, CRC 0x{:04X}", file_name,
            file_size, block.size(), crc);
        return write_block(serial, block);
    } catch (const std::exception& e) {
        flasher_log().debug("file block failed: {}", e.what());
        return false;
    }
}

bool _send_data_packet(SerialPort& serial, int packet_number, const QByteArray& data)
{
    try {
        const QByteArray block = build_data_packet(packet_number, data);
        if (block.isEmpty())
            return false;
        return write_block(serial, block);
    } catch (const std::exception& e) {
        flasher_log().debug("data block {} failed: {}", packet_number, e.what());
        return false;
    }
}

bool YModemTransfer(const QByteArray& firmware_data, const QString& file_name, SerialPort& serial,
    TextView* textview, const std::function<void(int)>& progress_callback,
    const YmodemTimings& timings)
{
    // Texts go out only when a view was given.
    auto say = [textview](const QString& text) {
        if (textview)
            textview->append(text);
    };
    // The receiver gave up; a restarted receiver must not make this look like success.
    auto cancelled = [&] {
        say(QStringLiteral("传输错误: 设备已取消传输"));
        return false;
    };
    // The port went away (unplugged, or closed by a stop): nothing timed out.
    auto port_gone = [&] {
        say(QStringLiteral("传输错误: 串口已断开"));
        return false;
    };

    try {
        say(QStringLiteral("等待设备请求..."));
        // The receiver's first C asks for the file block.
        WaitOutcome w = wait_for(serial, C_CHAR, timings.request_wait_s, timings);
        if (w.result == WaitResult::cancelled)
            return cancelled();
        if (w.result == WaitResult::closed)
            return port_gone();
        if (w.result != WaitResult::found) {
            say(QStringLiteral("等待设备请求超时"));
            return false;
        }

        // Further requests for the file block that queued up are answered by this one send.
        // Left on the line, one would pass for the C that asks for data, and every block would
        // then count on the answer to the one before it.
        if (drop_stale_answers(serial))
            return cancelled();
        const qint64 file_size = firmware_data.size();
        say(QStringLiteral("发送文件信息..."));
        if (!_send_initial_packet(serial, file_name, file_size)) {
            say(QStringLiteral("发送文件信息失败"));
            return false;
        }

        // The file block's ACK and anything else before the C are dropped by this wait.
        say(QStringLiteral("等待设备发送数据传输握手 ..."));
        w = wait_for(serial, C_CHAR, timings.handshake_wait_s, timings);
        if (w.result == WaitResult::cancelled)
            return cancelled();
        if (w.result == WaitResult::closed)
            return port_gone();
        if (w.result != WaitResult::found) {
            say(QStringLiteral("等待数据传输握手超时"));
            return false;
        }
        say(QStringLiteral("✓ 检测到数据传输握手，准备发送数据包"));
        say(QStringLiteral("开始数据传输..."));

        qint64 sent_bytes = 0;
        int last_progress = -1;
        // An empty image sends no data block and goes straight to EOT, so the division by
        // file_size below is never reached.
        for (int packet_number = 1; sent_bytes < file_size; ++packet_number) {
            // The last slice may be shorter than 1024 bytes; build_data_packet pads it.
            const QByteArray slice = firmware_data.mid(sent_bytes, kBlockDataBytes);
            // A C instead of the ACK, in the ACK wait or after it, asks for this block again;
            // only an ACK counts it. It is remembered until the ACK wait ends, so a stray C
            // ahead of a slow ACK costs no repeat.
            for (int send = 1;; ++send) {
                // Before a resend the port is checked and buffered replies to the previous send
                // are drained, so an old C or ACK is not taken as the answer to this one.
                if (send > 1) {
                    flasher_log().warning("数据包{}未被接收，第{}次发送", packet_number, send);
                    if (!serial.is_open())
                        return port_gone();
                    if (drop_stale_answers(serial))
                        return cancelled();
                }
                if (timings.block_pause_s > 0)
                    std::this_thread::sleep_for(
                        std::chrono::duration<double>(timings.block_pause_s));
                if (!_send_data_packet(serial, packet_number, slice)) {
                    say(QStringLiteral("发送数据包%1失败").arg(packet_number));
                    return false;
                }
                // The block counts as delivered only when this wait finds an ACK.
                w = wait_for(serial, ACK, timings.ack_wait_s, timings);
                if (w.result == WaitResult::cancelled)
                    return cancelled();
                if (w.result == WaitResult::closed)
                    return port_gone();
                if (w.result == WaitResult::found)
                    break;
                say(QStringLiteral("数据包%1ACK确认超时").arg(packet_number));
                // A C with no NAK during the ACK wait already counts as a request for a resend.
                bool asked_again = w.saw_c && !w.saw_nak;
                // Otherwise one more wait of late_c_wait_s lets the receiver ask again; on the
                // last allowed send it is skipped.
                if (!asked_again && send < kMaxBlockSends) {
                    // After a NAK the block stays refused: a later C is only the receiver
                    // restarting. Waiting on still notices a cancel or an unplug.
                    const std::optional<char> again =
                        w.saw_nak ? std::nullopt : std::optional<char>(C_CHAR);
                    // With nullopt the wait can only time out, be cancelled or see the port close.
                    const WaitOutcome late =
                        wait_for(serial, again, timings.late_c_wait_s, timings);
                    if (late.result == WaitResult::cancelled)
                        return cancelled();
                    if (late.result == WaitResult::closed)
                        return port_gone();
                    // A NAK in the late wait also rules out a resend.
                    asked_again = late.result == WaitResult::found && !late.saw_nak;
                }
                // With kMaxBlockSends at 3, sends 1 and 2 may each be followed by a resend; when
                // send 3 goes unacknowledged the transfer ends.
                if (!asked_again || send >= kMaxBlockSends) {
                    say(QStringLiteral("数据包%1确认超时").arg(packet_number));
                    return false;
                }
            }
            // sent_bytes grows only after an ACK, so every resend uses the same slice and block
            // number.
            sent_bytes += slice.size();
            // Capped at 99 until the end block is written; 2048 of 3000 bytes gives 68.
            const int progress =
                static_cast<int>(std::min<qint64>(99, sent_bytes * 100 / file_size));
            // Only rises are reported, so the callback never gets the same percent twice.
            if (progress > last_progress) {
                last_progress = progress;
                if (progress_callback)
                    progress_callback(progress);
            }
            // A summary line at packet numbers 49, 99, 149 and so on.
            if ((packet_number + 1) % 50 == 0)
                say(QStringLiteral("已发送 %1 个包 (%2/%3 字节)")
                        .arg(packet_number)
                        .arg(sent_bytes)
                        .arg(file_size));
        }

        say(QStringLiteral("发送结束信号..."));
        // A failed EOT write throws and is reported by the catch below.
        if (serial.write(QByteArray(1, EOT)) != 1)
            throw SerialError("EOT was not written");
        // The NAK after EOT is not required; on a time-out the end sequence still continues.
        w = wait_for(serial, NAK, timings.eot_nak_wait_s, timings);
        if (w.result == WaitResult::cancelled)
            return cancelled();
        if (w.result == WaitResult::closed)
            return port_gone();
        say(w.result == WaitResult::found ? QStringLiteral("EOT确认成功")
                                          : QStringLiteral("EOT确认超时，但继续发送空包"));
        // The C asking for the end block is likewise optional; the block is sent either way.
        w = wait_for(serial, C_CHAR, timings.end_request_wait_s, timings);
        if (w.result == WaitResult::cancelled)
            return cancelled();
        if (w.result == WaitResult::closed)
            return port_gone();
        if (w.result == WaitResult::found)
            say(QStringLiteral("收到空包请求，发送空包"));

        const QByteArray end_block = build_end_packet();
        if (serial.write(end_block) != end_block.size())
            throw SerialError("end block was not written");
        say(QStringLiteral("等待空包确认..."));
        // 100 is reported once the end block is written, without waiting for any answer to it.
        if (progress_callback)
            progress_callback(100);
        say(QStringLiteral("固件传输完成！"));
        return true;
    } catch (const std::exception& e) {
        // Port exceptions and the SerialErrors thrown above all end here as a text and false.
        say(QStringLiteral("传输错误: ") + QString::fromUtf8(e.what()));
        return false;
    } catch (...) {
        say(QStringLiteral("传输错误: unknown error"));
        return false;
    }
}

bool YmodemFromMemoryStable(const QByteArray& firmware_data, const QString& file_name,
    SerialPort& serial, TextView* textview, const std::function<void(int)>& progress_callback,
    const YmodemTimings& timings)
{
    // Forwards every argument unchanged.
    return YModemTransfer(firmware_data, file_name, serial, textview, progress_callback, timings);
}

bool YmodemFromMemory(const QByteArray& firmware_data, const QString& file_name, SerialPort& serial,
    TextView* textview, const std::function<void(int)>& progress_callback,
    const YmodemTimings& timings)
{
    // Forwards every argument unchanged.
    return YModemTransfer(firmware_data, file_name, serial, textview, progress_callback, timings);
}

} // namespace kvt
