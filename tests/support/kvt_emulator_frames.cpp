#include "kvt_emulator_frames.h"

namespace kvt::emulator {

bool is_device_only(int cmd)
{
    switch (cmd) {
    case kLiveData:
    case kExtendedData:
    case kAskTraffic:
    case kFskTraffic:
    case kAuthData:
    case kAutoDetectResult:
        return true;
    default:
        return false;
    }
}

void put_u16(QByteArray& out, int value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

void put_u32(QByteArray& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

QByteArray encode_device_frame(std::uint8_t seq, int cmd, const QByteArray& payload)
{
    QByteArray f;
    f.reserve(payload.size() + 9);
    f.append(static_cast<char>(kStart));
    put_u16(f, payload.size() + 2);
    f.append(static_cast<char>(seq));
    f.append(static_cast<char>(kCheck));
    put_u16(f, cmd);
    f.append(payload);
    f.append('\0');
    f.append('\0');
    return f;
}

HostParse parse_host_frame(const QByteArray& buffer)
{
    HostParse r;
    if (buffer.size() < 7)
        return r;
    const auto byte = [&](int i) { return static_cast<std::uint8_t>(buffer[i]); };
    const int length = byte(1) | (byte(2) << 8);
    if (length > 256) {
        r.kind = HostParse::bad_start;
        r.consumed = 1;
        return r;
    }
    const int total = 9 + length;
    if (buffer.size() < total)
        return r;
    r.kind = HostParse::frame;
    r.consumed = total;
    r.frame_value.seq = byte(3);
    r.frame_value.check_byte = byte(4);
    r.frame_value.cmd = byte(5) | (byte(6) << 8);
    r.frame_value.payload = buffer.mid(7, length);
    r.frame_value.trailer_zero = byte(7 + length) == 0 && byte(8 + length) == 0;
    r.frame_value.raw = buffer.left(total);
    return r;
}

QByteArray full_live_payload(std::uint32_t k, int vout_mv, int isence_ma, int mode)
{
    return full_live_payload(k, vout_mv, isence_ma, mode, k);
}

QByteArray full_live_payload(
    std::uint32_t k, int vout_mv, int isence_ma, int mode, std::uint32_t run_time_s)
{
    QByteArray p;
    p.reserve(33);
    put_u16(p, static_cast<int>(k & 0xFFFF)); // vrect
    put_u16(p, vout_mv);
    put_u16(p, isence_ma);
    put_u16(p, mode);
    put_u16(p, 128); // operating frequency
    p.append('\0'); // control error
    put_u16(p, 0); // received power
    put_u16(p, 35); // core temperature
    put_u16(p, 30);
    put_u16(p, 25);
    put_u16(p, 40);
    put_u16(p, 33);
    put_u32(p, run_time_s);
    put_u16(p, 0); // mWh
    put_u16(p, 0); // mAh
    put_u16(p, 0); // power-off count
    return p;
}

QByteArray short_live_payload(std::uint32_t k, int vout_mv, int isence_ma, int mode, int length)
{
    QByteArray p;
    put_u16(p, static_cast<int>(k & 0xFFFF)); // vrect
    put_u16(p, vout_mv);
    put_u16(p, isence_ma);
    put_u16(p, mode);
    put_u16(p, 35); // temperature
    put_u16(p, 128); // operating frequency
    p.append('\0'); // control error
    put_u16(p, 0); // received power
    p.resize(length);
    return p;
}

QByteArray extended_payload(std::uint32_t k)
{
    QByteArray p;
    p.append('\x01'); // EPP charger
    p.append(static_cast<char>(200)); // signal
    put_u16(p, 30); // potential power, 0.5 W
    put_u16(p, 20 + static_cast<int>(k % 2)); // negotiated power, 0.5 W
    p.append('\x13'); // Qi version
    put_u16(p, 0x0042); // manufacturer
    p.append('\x01');
    p.append('\x00');
    p.append('\x01');
    p.append('\x00');
    p.append(static_cast<char>(90)); // NRS %
    return p;
}

} // namespace kvt::emulator
