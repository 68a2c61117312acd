/*
 * Builds outgoing command frames and decodes the incoming byte stream of the tester's protocol.
 * Each command method packs its fields little-endian with range checks that throw PackingError.
 * _send_command wraps the payload in a header with the next sequence number and hands the finished
 * frame to the send callback. Received chunks collect in buffer_, where decode_buffer finds start
 * bytes, checks the length and command id, and passes each complete frame's payload to a handler
 * chosen by command id. Log lines are rate-limited per kind, keyed to the chunk's arrival time.
 * Chunks fed back in by a handler during decoding are queued and decoded afterwards.
 */
#include "kvt_protocol.h"

#include "kvt_loggers.h"
#include "kvt_protocol_clock.h"
#include "kvt_protocol_util.h"

#include <algorithm>
#include <cstring>

namespace kvt {

using namespace protocol_detail;

namespace {

    // Every outgoing header carries this fixed value in its crc8 field; nothing is computed over
    // the frame.
    constexpr std::uint8_t kCheckByte = 0x0A;
    // Header (start, length, sequence, check byte) and command id.
    constexpr int kFramePrefix = 7;
    // A device frame's length counts its payload and the two trailer bytes.
    constexpr int kMaxDeviceLength = PROTOCOL_FRAME_MAX_SIZE - 9 + 2;

    // Every command builds its whole payload before calling _send_command, so an out-of-range
    // value throws before any frame is sent.
    void put_u8(QByteArray& out, long long value)
    {
        if (value < 0 || value > 0xFF)
            throw PackingError(
                fmt::format("Value {} does not fit an unsigned 8-bit field (0 to 255)", value));
        out.append(static_cast<char>(value));
    }

    void put_u16(QByteArray& out, long long value)
    {
        if (value < 0 || value > 0xFFFF)
            throw PackingError(
                fmt::format("Value {} does not fit an unsigned 16-bit field (0 to 65535)", value));
        // Low byte first: 0x1234 appends 0x34 then 0x12.
        out.append(static_cast<char>(value & 0xFF));
        out.append(static_cast<char>((value >> 8) & 0xFF));
    }

    void put_s16(QByteArray& out, long long value)
    {
        if (value < -32768 || value > 32767)
            throw PackingError(fmt::format(
                "Value {} does not fit a signed 16-bit field (-32768 to 32767)", value));
        // Two's complement through int16: -2 becomes 0xFFFE and is appended as FE FF.
        const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
        out.append(static_cast<char>(bits & 0xFF));
        out.append(static_cast<char>(bits >> 8));
    }

    void put_u32(QByteArray& out, long long value)
    {
        if (value < 0 || value > 0xFFFFFFFFLL)
            throw PackingError(fmt::format(
                "Value {} does not fit an unsigned 32-bit field (0 to 4294967295)", value));
        // Four bytes, low byte first: 0x01020304 appends 04 03 02 01.
        for (int shift = 0; shift < 32; shift += 8)
            out.append(static_cast<char>((value >> shift) & 0xFF));
    }

    QByteArray u8_payload(long long value)
    {
        QByteArray out;
        put_u8(out, value);
        return out;
    }

} // namespace

KVTProtocol::KVTProtocol() : log_(protocol_log())
{
    // Room for two maximum-size frames, so that a partial frame plus a new chunk usually fits
    // without reallocating.
    buffer_.reserve(2 * PROTOCOL_FRAME_MAX_SIZE);
}

// ---- sending ------------------------------------------------------------------------------

void KVTProtocol::set_send_data_callback(SendCallback callback)
{
    send_data_callback_ = std::move(callback);
}

FrameHeader KVTProtocol::_pack_header(std::uint16_t data_length, std::uint16_t cmd_id)
{
    Q_UNUSED(cmd_id);
    // Incremented before use, with the uint8 cast wrapping 255 to 0, so consecutive frames carry
    // consecutive numbers modulo 256. The command id plays no part in the header.
    _seq = static_cast<std::uint8_t>(_seq + 1);
    FrameHeader header;
    header.sof = kFrameStartByte;
    header.data_length = data_length;
    header.seq = _seq;
    header.crc8 = kCheckByte;
    return header;
}

QByteArray KVTProtocol::_struct_to_bytes(const DataPackage& package)
{
    QByteArray out;
    // Nine bytes of overhead: start byte, two length bytes, sequence, check byte, two command
    // bytes, then the payload, then the two trailer bytes. An empty payload therefore gives a
    // 9-byte frame.
    out.reserve(9 + package.data.size());
    out.append(static_cast<char>(package.header.sof));
    out.append(static_cast<char>(package.header.data_length & 0xFF));
    out.append(static_cast<char>(package.header.data_length >> 8));
    out.append(static_cast<char>(package.header.seq));
    out.append(static_cast<char>(package.header.crc8));
    out.append(static_cast<char>(package.cmd & 0xFF));
    out.append(static_cast<char>(package.cmd >> 8));
    out.append(package.data);
    // The trailer goes high byte first.
    out.append(static_cast<char>(package.crc16 >> 8));
    out.append(static_cast<char>(package.crc16 & 0xFF));
    return out;
}

void KVTProtocol::_send_command(std::uint16_t cmd_id, const QByteArray& data)
{
    // The header's length field is 16 bits, so larger payloads are refused instead of wrapping.
    if (data.size() > 0xFFFF)
        throw PackingError(
            fmt::format("Payload of {} bytes does not fit the length field", data.size()));
    DataPackage package;
    package.header = _pack_header(static_cast<std::uint16_t>(data.size()), cmd_id);
    package.cmd = cmd_id;
    package.data = data;
    const QByteArray frame = _struct_to_bytes(package);
    log_.debug("Sending command {:04X}: {}", cmd_id, hex(frame));
    // With no send callback set, the frame is built and logged but goes nowhere.
    if (send_data_callback_)
        send_data_callback_(frame);
}

void KVTProtocol::set_device_id_cmd(long long device_id)
{
    QByteArray data;
    // put_u32 rejects negative ids and ids above 4294967295 before anything is sent.
    put_u32(data, device_id);
    _send_command(KVT_DEVICE_ID_CMD_ID, data);
}

void KVTProtocol::query_device_id_cmd()
{
    _send_command(KVT_DEVICE_ID_CMD_ID);
}

void KVTProtocol::enter_bootloader_cmd()
{
    _send_command(KVT_CMD_ENTER_BOOTLOADER_CMD_ID);
}

void KVTProtocol::enter_fastboot_cmd()
{
    // The fastboot command carries a single payload byte of 1.
    _send_command(KVT_CMD_ENTER_FASTBOOT_CMD_ID, QByteArray(1, '\x01'));
}

void KVTProtocol::check_sn_cmd()
{
    _send_command(KVT_CMD_CHECK_SN_CMD_ID);
}

void KVTProtocol::check_version_cmd()
{
    _send_command(KVT_CMD_CHECK_VERSION_CMD_ID);
}

void KVTProtocol::factory_reset_cmd()
{
    _send_command(KVT_CMD_FACTORY_RESET_CMD_ID);
}

void KVTProtocol::start_protocol_cmd()
{
    _send_command(KVT_CMD_START_PROTOCOL_CMD_ID);
}

void KVTProtocol::reset_device_cmd()
{
    _send_command(KVT_CMD_RESET_DEVICE_CMD_ID);
}

void KVTProtocol::set_load_type_cmd(long long load_type)
{
    _send_command(KVT_CMD_SET_LOAD_TYPE_CMD_ID, u8_payload(load_type));
}

void KVTProtocol::set_protocol_voltage_current_cmd(
    long long protocol_type, bool manual_mode, long long voltage, long long current)
{
    QByteArray data;
    // Six bytes in all: type, manual flag as 0 or 1, then voltage and current as unsigned 16-bit
    // values.
    put_u8(data, protocol_type);
    put_u8(data, manual_mode ? 1 : 0);
    put_u16(data, voltage);
    put_u16(data, current);
    _send_command(KVT_CMD_SET_PROTOCOL_VOLTAGE_CURRENT_CMD_ID, data);
}

void KVTProtocol::set_online_voltage_current_cmd(
    long long control_mode, long long voltage, long long current)
{
    QByteArray data;
    put_u8(data, control_mode);
    put_u16(data, voltage);
    put_u16(data, current);
    _send_command(KVT_CMD_SET_ONLINE_VOLTAGE_CURRENT_CMD_ID, data);
}

void KVTProtocol::set_compensation_cmd(long long protocol_type, bool manual_mode, long long voltage,
    long long current, long long frequency)
{
    QByteArray data;
    put_u8(data, protocol_type);
    put_u8(data, manual_mode ? 1 : 0);
    // Compensation values are signed 16-bit, so negative offsets are allowed, down to -32768.
    put_s16(data, voltage);
    put_s16(data, current);
    put_s16(data, frequency);
    _send_command(KVT_CMD_SET_COMPENSATION_CMD_ID, data);
}

void KVTProtocol::set_online_compensation_cmd(
    long long voltage, long long current, long long frequency)
{
    QByteArray data;
    put_s16(data, voltage);
    put_s16(data, current);
    put_s16(data, frequency);
    _send_command(KVT_CMD_SET_ONLINE_COMPENSATION_CMD_ID, data);
}

void KVTProtocol::set_fod_compensation_cmd(
    long long rpp_comp, long long vrect_comp, long long irect_comp, long long prect_comp)
{
    QByteArray data;
    put_s16(data, rpp_comp);
    put_s16(data, vrect_comp);
    put_s16(data, irect_comp);
    put_s16(data, prect_comp);
    _send_command(KVT_CMD_SET_FOD_COMPENSATION_CMD_ID, data);
}

void KVTProtocol::set_test_mode_cmd(long long mode)
{
    _send_command(KVT_CMD_SET_TEST_MODE_CMD_ID, u8_payload(mode));
}

void KVTProtocol::set_qi22_mode_cmd(long long mode)
{
    _send_command(KVT_CMD_SET_QI22_MODE_CMD_ID, u8_payload(mode));
}

void KVTProtocol::set_ask_settings_cmd(long long channel, long long depth)
{
    QByteArray data;
    put_u8(data, channel);
    put_u8(data, depth);
    _send_command(KVT_CMD_SET_ASK_SETTINGS_CMD_ID, data);
}

void KVTProtocol::set_epp_version_cmd(long long version)
{
    _send_command(KVT_CMD_SET_EPP_VERSION_CMD_ID, u8_payload(version));
}

void KVTProtocol::set_mpp_version_cmd(long long version)
{
    _send_command(KVT_CMD_SET_MPP_VERSION_CMD_ID, u8_payload(version));
}

void KVTProtocol::set_pro_protocol_type_cmd(long long protocol_type)
{
    _send_command(KVT_CMD_SET_PRO_PROTOCOL_TYPE_CMD_ID, u8_payload(protocol_type));
}

void KVTProtocol::switch_protocol_online_cmd(long long protocol)
{
    _send_command(KVT_CMD_SWITCH_PROTOCOL_ONLINE_CMD_ID, u8_payload(protocol));
}

void KVTProtocol::send_data_packet_cmd(const QByteArray& packet_data)
{
    constexpr int kMaxPacket = 32;
    QByteArray data = packet_data;
    // Overlong packets are cut to their first 32 bytes with a warning, rather than rejected.
    if (data.size() > kMaxPacket) {
        log_.warning("Data packet too long, truncating to 32 bytes");
        data.truncate(kMaxPacket);
    }
    _send_command(KVT_CMD_SEND_DATA_PACKET_CMD_ID, data);
}

void KVTProtocol::query_tx_data_packet_cmd()
{
    _send_command(KVT_CMD_QUERY_TX_DATA_PACKET_CMD_ID);
}

void KVTProtocol::send_battery_packet_cmd(long long battery_level)
{
    _send_command(KVT_CMD_SEND_BATTERY_PACKET_CMD_ID, u8_payload(battery_level));
}

void KVTProtocol::send_ept_packet_cmd(long long ept_code)
{
    _send_command(KVT_CMD_SEND_EPT_PACKET_CMD_ID, u8_payload(ept_code));
}

void KVTProtocol::start_auth_cmd(long long auth_type)
{
    _send_command(KVT_CMD_START_AUTH_CMD_ID, u8_payload(auth_type));
}

void KVTProtocol::start_protocol_auto_detect_cmd(bool enable)
{
    // The flag goes out as a single byte, 1 or 0.
    _send_command(KVT_CMD_START_PROTOCOL_AUTO_DETECT_CMD_ID, u8_payload(enable ? 1 : 0));
}

// ---- callbacks and getters ----------------------------------------------------------------

void KVTProtocol::set_realtime_data_callback(RealtimeCallback callback)
{
    realtime_callback_ = std::move(callback);
}

void KVTProtocol::set_full_data_callback(FullDataCallback callback)
{
    full_data_callback_ = std::move(callback);
}

void KVTProtocol::set_extended_data_callback(ExtendedDataCallback callback)
{
    extended_data_callback_ = std::move(callback);
}

void KVTProtocol::set_output_callback(OutputCallback callback)
{
    output_callback_ = std::move(callback);
}

KVTDefaultData KVTProtocol::get_default_data() const
{
    // Returns copies of fields that the frame handlers fill in as frames arrive.
    return KVTDefaultData { vrect_data, vout_data, isence_data, mode_data };
}

KVTSNData KVTProtocol::get_sn_data() const
{
    return KVTSNData { sn_data };
}

KVTVersionData KVTProtocol::get_version_data() const
{
    return KVTVersionData { software_version, hardware_version, bootloader_version };
}

// ---- frame stream -------------------------------------------------------------------------

void KVTProtocol::process_received_data(const QByteArray& chunk)
{
    // Stamps the chunk with the current monotonic time, which the log limiters use as the frame
    // time.
    process_received_data(chunk, monotonic_seconds());
}

void KVTProtocol::process_received_data(const QByteArray& chunk, double arrival_s)
{
    // An empty chunk changes nothing, not even frame_time_.
    if (chunk.isEmpty())
        return;
    // A callback that feeds bytes back in must not disturb the buffer being decoded.
    if (decoding_) {
        // A queued chunk keeps its own arrival time for when it is decoded.
        reentrant_chunks_.emplace_back(chunk, arrival_s);
        return;
    }

    // The destructor clears decoding_ even when an exception leaves, so later chunks are decoded
    // rather than queued forever.
    struct DecodingFlag
    {
        bool& flag;

        explicit DecodingFlag(bool& f) : flag(f) { flag = true; }

        ~DecodingFlag() { flag = false; }
    } decoding(decoding_);

    // Holds only the first failure from a traffic handler. It is rethrown after every queued chunk
    // is decoded.
    std::exception_ptr first_failure;
    const auto feed = [&](const QByteArray& bytes, double at) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        buffer_.insert(buffer_.end(), p, p + bytes.size());
        // Every complete frame was decoded before, so whatever completes now completes here.
        frame_time_ = at;
        decode_buffer(first_failure);
    };
    feed(chunk, arrival_s);
    // Drained in arrival order. Chunks queued while draining are appended and decoded in this same
    // call.
    while (!reentrant_chunks_.empty()) {
        const auto next = std::move(reentrant_chunks_.front());
        reentrant_chunks_.erase(reentrant_chunks_.begin());
        feed(next.first, next.second);
    }
    if (first_failure)
        std::rethrow_exception(first_failure);
}

bool KVTProtocol::lines_of(kvt::log::LineLimit& limit, const char* kind)
{
    // Asks the limiter whether a line may be logged at this frame's time. If lines were held back
    // since the last one, it reports their count first. The caller logs only on true.
    if (!limit.should_log(frame_time_))
        return false;
    if (const std::uint64_t n = limit.left_out())
        log_.info("{} {} log lines were left out (at most {} a second)", n, kind,
            kvt::log::LineLimit::kDefaultPerSecond);
    return true;
}

void KVTProtocol::log_skipped_run(std::uint8_t first_byte)
{
    if (!lines_of(skip_log_, "skipped-byte"))
        return;
    // Only the first byte of a run of non-start bytes is logged. The YMODEM control bytes 0x06
    // (ACK), 0x15 (NAK), 0x18 (CAN) and 0x43 ('C') are expected during a transfer and go to debug;
    // any other byte warns.
    switch (first_byte) {
    case 0x06:
        log_.debug("Received ACK during potential Ymodem transfer: {:02X}", first_byte);
        break;
    case 0x15:
    case 0x18:
    case 0x43:
        log_.debug("Received Ymodem protocol byte: {:02X}", first_byte);
        break;
    default:
        log_.warning("Unexpected head byte: {:02X}", first_byte);
        break;
    }
}

bool KVTProtocol::frame_lines_for(int cmd)
{
    // Each kind of frame has its own limiter, so a flood of live data cannot crowd out
    // serial-number or version lines.
    switch (cmd) {
    case KVT_DEFAULT_DATA_CMD_ID:
    case KVT_EXT_RESULT_DATA_CMD_ID:
        return lines_of(frame_log_, "live-frame");
    case KVT_CMD_CHECK_SN_CMD_ID:
        return lines_of(sn_log_, "serial-number frame");
    case KVT_CMD_CHECK_VERSION_CMD_ID:
        return lines_of(version_log_, "version frame");
    default:
        return lines_of(record_log_, "other frame");
    }
}

void KVTProtocol::decode_buffer(std::exception_ptr& first_failure)
{
    size_t pos = 0;

    // Consumed bytes go even when something unexpected escapes, so no frame is decoded twice.
    struct Consume
    {
        std::vector<std::uint8_t>& buffer;
        size_t& pos;

        ~Consume()
        {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
        }
    } consume { buffer_, pos };

    const size_t size = buffer_.size();
    // The raw pointer stays valid through the loop because re-entrant input is queued instead of
    // being appended to buffer_ here.
    const std::uint8_t* b = buffer_.data();
    // What cannot be a frame is noise: drop its start byte and look for the next one.
    const auto drop_start_byte = [&](const char* reason, int value) {
        if (lines_of(skip_log_, "skipped-byte"))
            log_.debug("Dropped start byte: {} {} cannot begin a frame", reason, value);
        ++skipped_bytes_;
        ++pos;
    };

    while (pos < size) {
        if (b[pos] != kFrameStartByte) {
            // Jumps straight to the next start byte. skipping_ stays set until a start byte turns
            // up, even across chunks, so a run is logged once, where it begins.
            const void* found = std::memchr(b + pos, kFrameStartByte, size - pos);
            const size_t next =
                found ? static_cast<size_t>(static_cast<const std::uint8_t*>(found) - b) : size;
            if (!skipping_) {
                skipping_ = true;
                log_skipped_run(b[pos]);
            }
            skipped_bytes_ += next - pos;
            pos = next;
            continue;
        }
        skipping_ = false;
        const size_t available = size - pos;
        // Reading the length needs the start byte plus two bytes; with fewer, the bytes stay in
        // the buffer for the next chunk.
        if (available < 3)
            break;
        const int length = u16_at(b, static_cast<int>(pos) + 1);
        // The length is checked as soon as it can be read, so a stray start byte claiming a huge
        // frame does not stall the stream. Only that byte is dropped, and the scan resumes at the
        // next one.
        if (length > kMaxDeviceLength) {
            drop_start_byte("length", length);
            continue;
        }
        if (available < static_cast<size_t>(kFramePrefix))
            break;
        const int cmd = u16_at(b, static_cast<int>(pos) + 5);
        // Unknown ids above the last known command are treated as noise the same way, once the
        // seven prefix bytes are in.
        if (cmd > kLastCommandId) {
            drop_start_byte("command id", cmd);
            continue;
        }
        // The length counts the payload plus the two trailer bytes: a 4-byte payload has length 6,
        // giving a frame of 7 + 6 = 13 bytes.
        const size_t total = static_cast<size_t>(kFramePrefix + length);
        if (available < total)
            break;

        const std::uint8_t* frame = b + pos;
        // pos moves past the frame before the handler runs, so Consume drops it even if the
        // handler throws.
        pos += total;
        frame_lines_ = frame_lines_for(cmd);
        // The payload excludes the two-byte trailer, which is not checked here.
        Payload payload { frame + kFramePrefix, length - 2 };
        // A length of 0 or 1 would make the payload size negative, so the payload is emptied
        // instead.
        if (length < 2) {
            if (frame_lines_)
                log_.warning("Invalid data parameters");
            payload.size = 0;
        }
        if (frame_lines_) {
            log_.debug("Received - Length: {}, Seq: {}, CRC8: {:02X}, CMD: {:04X}", length,
                frame[3], frame[4], cmd);
            log_.debug("Processing CMD: {:04X}, Payload Length: {}", cmd, payload.size);
        }
        _process_payload(static_cast<std::uint16_t>(cmd), payload, first_failure);
        // Restored so that any logging outside a frame's handling is not held back by the last
        // frame's limiter.
        frame_lines_ = true;
    }
}

void KVTProtocol::_process_payload(
    std::uint16_t cmd, Payload payload, std::exception_ptr& first_failure)
{
    switch (cmd) {
    case KVT_DEFAULT_DATA_CMD_ID:
        process_live_data(payload);
        break;
    case KVT_EXT_RESULT_DATA_CMD_ID:
        process_extended_data(payload);
        break;
    case KVT_DEVICE_ID_CMD_ID:
        process_device_id(payload);
        break;
    case KVT_CMD_CHECK_SN_CMD_ID:
        process_sn_data(payload);
        break;
    case KVT_CMD_CHECK_VERSION_CMD_ID:
        process_version_data(payload);
        break;
    case KVT_DATA_ASK_PROTOCOL_ID:
    case KVT_DATA_FSK_PROTOCOL_ID:
        // The traffic-line sink's failure belongs to the caller; the rest of the stream is
        // still decoded first so that nothing is lost or decoded twice.
        try {
            // Only this handler's exception is caught and deferred; an exception from any other
            // handler leaves decode_buffer at once, after Consume has dropped the bytes up to and
            // including this frame.
            process_traffic(cmd, payload);
        } catch (...) {
            if (!first_failure)
                first_failure = std::current_exception();
        }
        break;
    case KVT_DATA_AUTH_DATA_CMD_ID:
        process_auth_data(payload);
        break;
    case KVT_DATA_PROTOCOL_AUTO_DETECT_RESULT_CMD_ID:
        process_auto_detect_result(payload);
        break;
    default:
        // Ids up to the last known command that have no handler end here and are only logged,
        // subject to the frame limiter.
        if (frame_lines_)
            log_.warning("Unknown command: {:04X}", cmd);
        break;
    }
}

} // namespace kvt
