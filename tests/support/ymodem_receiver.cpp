/*
 * Runs the receiving side of a YMODEM transfer over a byte buffer. feed appends the host's bytes,
 * and take_packets cuts whole 133- or 1029-byte packets from the front of the buffer. It hands
 * each packet by state to on_file_block, on_data_block or on_end_block and joins their replies
 * into one answer. Stray single bytes before the file block become text lines, and EOT moves
 * receiving to waiting_end_block. poll is the clock-driven side: it sends "C" to ask for the file
 * block, or to ask again after a refusal or a lost ACK, and shares last_request_ with ask_again.
 * Faults go into errors_ and never stop the machine.
 */
#include "ymodem_receiver.h"

#include <charconv>

namespace kvt::test {

namespace {

    constexpr char SOH = 0x01;
    constexpr char STX = 0x02;
    constexpr char EOT = 0x04;
    constexpr char ACK = 0x06;
    constexpr char NAK = 0x15;
    // Lead byte, block number, its complement, 128 data bytes and two CRC bytes make 133;
    // kLongPacket is the same layout around 1024 data bytes, 1029 in all.
    constexpr int kShortPacket = 3 + 128 + 2;
    constexpr int kLongPacket = 3 + 1024 + 2;

    // CRC-16 with polynomial 0x1021 and start value 0, most significant bit first, as XMODEM-CRC
    // and YMODEM use. Each byte is XORed into the high half, then eight shifts fold in the
    // polynomial whenever the top bit falls out.
    std::uint16_t crc16(const char* data, int size)
    {
        std::uint16_t crc = 0;
        for (int i = 0; i < size; ++i) {
            crc ^= static_cast<std::uint16_t>(static_cast<unsigned char>(data[i]) << 8);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                     : static_cast<std::uint16_t>(crc << 1);
        }
        return crc;
    }

    // QByteArray::at gives a char that may be signed; the cast keeps bytes above 0x7F as 128..255,
    // so the comparisons with 255 - n and the hex output see the real value.
    unsigned char byte_at(const QByteArray& b, int i)
    {
        return static_cast<unsigned char>(b.at(i));
    }

} // namespace

YmodemReceiver::YmodemReceiver() = default;

YmodemReceiver::YmodemReceiver(Script script) : script_(std::move(script)) { }

// Puts every per-transfer field back to its start; script_ and rb_seen_ are left as they were, so
// an rb -E line seen before the reset still reads as seen.
void YmodemReceiver::reset()
{
    state_ = State::waiting_file_block;
    buffer_.clear();
    text_line_.clear();
    data_.clear();
    file_name_.clear();
    declared_size_ = 0;
    blocks_ = 0;
    repeats_ = 0;
    refusals_ = 0;
    refused_sends_.clear();
    acks_lost_.clear();
    asking_again_ = false;
    last_request_.reset();
    errors_.clear();
}

QByteArray YmodemReceiver::poll(std::chrono::steady_clock::time_point now)
{
    // Nothing is asked while unparsed bytes wait, for example half a packet, so a "C" is never
    // sent in the middle of a packet that is still arriving.
    if (!buffer_.isEmpty())
        return {};
    // The first poll after ask_again only starts the clock, and later polls send "C" once per
    // ask_again_interval_s. For example, with 1.0 s and polls at +0.1 s, +0.6 s and +1.2 s after
    // the refusal, the +0.1 poll starts the clock, +0.6 sends nothing and +1.2 sends "C".
    if (state_ == State::receiving && asking_again_) {
        // The interval counts from the first poll after the refusal or the lost ACK.
        if (!last_request_) {
            last_request_ = now;
            return {};
        }
        if (std::chrono::duration<double>(now - *last_request_).count()
            < script_.ask_again_interval_s)
            return {};
        last_request_ = now;
        return QByteArray("C");
    }
    // In receiving without asking_again_, in waiting_end_block and in done, poll stays silent;
    // those answers come only from feed.
    if (state_ != State::waiting_file_block)
        return {};
    // The first request goes out at once. With request_interval_s at 0 or below that single "C" is
    // the only one; otherwise it repeats each interval until the file block arrives.
    if (last_request_) {
        if (script_.request_interval_s <= 0)
            return {};
        if (std::chrono::duration<double>(now - *last_request_).count()
            < script_.request_interval_s)
            return {};
    }
    last_request_ = now;
    return QByteArray("C");
}

// Clearing last_request_ makes the next poll start the interval afresh rather than measure it from
// the older request.
void YmodemReceiver::ask_again()
{
    asking_again_ = true;
    last_request_.reset();
}

QByteArray YmodemReceiver::feed(const QByteArray& bytes)
{
    buffer_ += bytes;
    return take_packets();
}

// The CRC covers only the data bytes after the three header bytes and follows them high byte
// first: for a 128-byte block the data is bytes 3..130 and the CRC sits at 131 and 132.
bool YmodemReceiver::crc_ok(const QByteArray& packet, int data_bytes)
{
    const std::uint16_t expected = crc16(packet.constData() + 3, data_bytes);
    const std::uint16_t got = static_cast<std::uint16_t>(
        (byte_at(packet, 3 + data_bytes) << 8) | byte_at(packet, 4 + data_bytes));
    return expected == got;
}

QByteArray YmodemReceiver::take_packets()
{
    QByteArray answer;
    // The loop stops at done, so any bytes after the end block stay in buffer_ and are never read.
    while (!buffer_.isEmpty() && state_ != State::done) {
        const char lead = buffer_.at(0);
        if (lead == SOH || lead == STX) {
            const int need = lead == SOH ? kShortPacket : kLongPacket;
            // An incomplete packet stays at the front of the buffer until a later feed completes
            // it, so the host's bytes may be split at any point.
            if (buffer_.size() < need)
                break;
            const QByteArray packet = buffer_.left(need);
            buffer_.remove(0, need);
            if (state_ == State::waiting_file_block)
                answer += on_file_block(packet);
            else if (state_ == State::receiving)
                answer += on_data_block(packet);
            else
                answer += on_end_block(packet);
            continue;
        }
        // A byte that does not start a packet is always consumed, so one bad byte cannot stall the
        // loop.
        buffer_.remove(0, 1);
        // EOT ends the data phase only while receiving. Before the file block it is treated as
        // text, and in the later states it is recorded as unexpected.
        if (lead == EOT && state_ == State::receiving) {
            asking_again_ = false;
            state_ = State::waiting_end_block;
            answer += script_.after_eot;
            continue;
        }
        // Before the file block, loose bytes are the host's text commands, such as the rb -E line.
        if (state_ == State::waiting_file_block) {
            answer += on_text_byte(lead);
            continue;
        }
        errors_ << QStringLiteral("unexpected byte 0x%1")
                       .arg(byte_at(QByteArray(1, lead), 0), 2, 16, QChar('0'));
    }
    return answer;
}

QByteArray YmodemReceiver::on_text_byte(char c)
{
    // Bytes gather until CR or LF. A CR LF pair yields an empty line for the LF, which matches
    // nothing, so either line ending works.
    if (c != '\r' && c != '\n') {
        text_line_ += c;
        return {};
    }
    const QByteArray line = text_line_.trimmed();
    text_line_.clear();
    if (line == "rb -E") {
        rb_seen_ = true;
        return script_.rb_answer;
    }
    return {};
}

QByteArray YmodemReceiver::on_file_block(const QByteArray& packet)
{
    // The file block must be a 128-byte SOH packet; a 1024-byte packet here is refused with NAK.
    if (packet.at(0) != SOH) {
        errors_ << QStringLiteral("data block before the file block");
        return QByteArray(1, NAK);
    }
    if (byte_at(packet, 1) != 0 || byte_at(packet, 2) != 0) {
        errors_ << QStringLiteral("file block header %1 %2, expected 00 00")
                       .arg(byte_at(packet, 1), 2, 16, QChar('0'))
                       .arg(byte_at(packet, 2), 2, 16, QChar('0'));
        return QByteArray(1, NAK);
    }
    if (!crc_ok(packet, 128)) {
        errors_ << QStringLiteral("file block CRC mismatch");
        return QByteArray(1, NAK);
    }
    // The data holds the name, a NUL, the decimal size and a NUL. For "fw.bin", NUL, "12365", NUL:
    // name_end is 6 and size_end is 12, so size_text is mid(7, 5), which is "12365". name_end <= 0
    // also refuses an empty name.
    const QByteArray data = packet.mid(3, 128);
    const int name_end = data.indexOf('\0');
    const int size_end = name_end < 0 ? -1 : data.indexOf('\0', name_end + 1);
    if (name_end <= 0 || size_end < 0) {
        errors_ << QStringLiteral("file block without name and size");
        return QByteArray(1, NAK);
    }
    const QByteArray size_text = data.mid(name_end + 1, size_end - name_end - 1);
    qint64 size = -1;
    // from_chars must use up the whole size text, so a size followed by a space and further fields
    // is refused; a negative size is refused as well.
    const auto res =
        std::from_chars(size_text.constData(), size_text.constData() + size_text.size(), size);
    if (res.ec != std::errc() || res.ptr != size_text.constData() + size_text.size() || size < 0) {
        errors_ << QStringLiteral("file block size '%1' is not a number")
                       .arg(QString::fromLatin1(size_text));
        return QByteArray(1, NAK);
    }
    // Non-zero bytes after the size are only recorded; the block is still taken.
    for (int i = size_end + 1; i < data.size(); ++i) {
        if (data.at(i) != '\0') {
            errors_ << QStringLiteral("file block not filled with zeros");
            break;
        }
    }
    file_name_ = QString::fromLatin1(data.left(name_end));
    declared_size_ = size;
    state_ = State::receiving;
    // The answer to the file block comes from the script, which by default is ACK and then "C".
    return script_.after_file_block;
}

QByteArray YmodemReceiver::on_data_block(const QByteArray& packet)
{
    // Data blocks are numbered from 1, so the next expected one is one more than the count taken
    // so far.
    const int number = blocks_ + 1;
    if (packet.at(0) != STX) {
        errors_ << QStringLiteral("128-byte block in place of data block %1").arg(number);
        return QByteArray(1, NAK);
    }
    // Any 1024-byte packet ends a pending ask-again, even one that is refused further down.
    asking_again_ = false;
    // A packet that carries the last taken block's number modulo 256 and its complement counts as
    // a resend, for example 0x0C/0xF3 after 12 blocks. It is acknowledged only if its bytes equal
    // the last 1024 bytes of data_, and it is never appended twice.
    const auto previous = static_cast<unsigned char>(blocks_ % 256);
    if (blocks_ > 0 && byte_at(packet, 1) == previous && byte_at(packet, 2) == 255 - previous) {
        // The block just taken once more: its ACK went missing. Acknowledged, not written.
        if (!crc_ok(packet, 1024) || packet.mid(3, 1024) != data_.right(1024)) {
            errors_ << QStringLiteral("data block %1 repeated with other data").arg(blocks_);
            return QByteArray(1, NAK);
        }
        ++repeats_;
        return QByteArray(1, ACK);
    }
    // Numbering wraps modulo 256: block 256 carries 0x00/0xFF and block 257 carries 0x01/0xFE.
    const unsigned char expected = static_cast<unsigned char>(number % 256);
    if (byte_at(packet, 1) != expected || byte_at(packet, 2) != 255 - expected) {
        errors_ << QStringLiteral("data block %1 numbered %2/%3")
                       .arg(number)
                       .arg(byte_at(packet, 1))
                       .arg(byte_at(packet, 2));
        return QByteArray(1, NAK);
    }
    if (!crc_ok(packet, 1024)) {
        errors_ << QStringLiteral("data block %1 CRC mismatch").arg(number);
        return QByteArray(1, NAK);
    }
    // Refusal is checked before the block is counted. Each number is refused until refused_sends_
    // reaches the scripted count, and after that the same block is taken.
    const auto refused = script_.refused_blocks.find(number);
    if (refused != script_.refused_blocks.end() && refused_sends_[number] < refused->second) {
        ++refused_sends_[number];
        ++refusals_;
        ask_again();
        return QByteArray("C");
    }
    // The block is appended before the lost ACK is played, so the host's later resend lands in the
    // repeat branch above. insert(...).second makes each scripted loss happen once, and the empty
    // answer leaves the next "C" to poll.
    ++blocks_;
    data_ += packet.mid(3, 1024);
    if (script_.lost_acks.count(number) > 0 && acks_lost_.insert(number).second) {
        ask_again();
        return {};
    }
    // A scripted answer replaces the ACK, but the block has already been taken and counted.
    const auto scripted = script_.block_answers.find(number);
    if (scripted != script_.block_answers.end())
        return scripted->second;
    return QByteArray(1, ACK);
}

QByteArray YmodemReceiver::on_end_block(const QByteArray& packet)
{
    // Any packet in this state ends the transfer, even a malformed one; the checks below only
    // record faults.
    state_ = State::done;
    if (packet.at(0) != SOH || byte_at(packet, 1) != 0 || byte_at(packet, 2) != 0
        || packet.mid(3, 128) != QByteArray(128, '\0') || !crc_ok(packet, 128))
        errors_ << QStringLiteral("end block is not an empty block 0");
    // The expected block count is the declared size rounded up to 1024. For 12365 bytes that is
    // (12365 + 1023) / 1024 = 13 blocks, or 13312 bytes, so the 947 bytes after offset 12365 must
    // all be 0x1A.
    const qint64 expected_blocks = (declared_size_ + 1023) / 1024;
    if (blocks_ != expected_blocks)
        errors_ << QStringLiteral("%1 data blocks for %2 bytes").arg(blocks_).arg(declared_size_);
    else if (data_.mid(static_cast<int>(declared_size_))
        != QByteArray(data_.size() - static_cast<int>(declared_size_), 0x1A))
        errors_ << QStringLiteral("last block not padded with 0x1A");
    return {};
}

} // namespace kvt::test
