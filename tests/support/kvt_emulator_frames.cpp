/*
 * Builds the emulated tester's outgoing frames and payloads, and reads the frames the host sends,
 * with every multi-byte field little-endian. encode_device_frame wraps a payload made by one of
 * the payload builders. parse_host_frame looks only at the front of a buffer that starts with the
 * start byte, and it reports how many bytes the caller should drop. The live-payload overloads
 * lead into the LiveValues versions, and any field not given keeps its LiveValues default.
 * changing_live_values gives each frame index its own set of values.
 */
#include "kvt_emulator_frames.h"

namespace kvt::emulator {

// Six ids answer true; every other value answers false, including ids outside the enum.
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

// Only the low 16 bits are written, low byte first, so 0x12345 goes out as 45 23.
void put_u16(QByteArray& out, int value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

// Least significant byte first, so 0x01020304 goes out as 04 03 02 01.
void put_u32(QByteArray& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

QByteArray encode_device_frame(std::uint8_t seq, int cmd, const QByteArray& payload)
{
    QByteArray f;
    // Seven header bytes and two trailer bytes around the payload.
    f.reserve(payload.size() + 9);
    f.append(static_cast<char>(kStart));
    // The length counts the payload plus the two id bytes, so a 14-byte extended payload gives 16.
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
    // Fewer than seven bytes cannot hold the header up to the command id, so the result is
    // need_more with nothing consumed.
    if (buffer.size() < 7)
        return r;
    const auto byte = [&](int i) { return static_cast<std::uint8_t>(buffer[i]); };
    const int length = byte(1) | (byte(2) << 8);
    // Dropping only the first byte lets the caller try again for a frame that starts one byte
    // further on.
    if (length > 256) {
        r.kind = HostParse::bad_start;
        r.consumed = 1;
        return r;
    }
    // Here length is read as the payload size itself: seven header bytes, the payload, then two
    // trailer bytes, so length 4 gives 13 bytes.
    const int total = 9 + length;
    if (buffer.size() < total)
        return r;
    r.kind = HostParse::frame;
    r.consumed = total;
    r.frame_value.seq = byte(3);
    r.frame_value.check_byte = byte(4);
    r.frame_value.cmd = byte(5) | (byte(6) << 8);
    r.frame_value.payload = buffer.mid(7, length);
    // A nonzero trailer is recorded rather than rejected, so a test can check it.
    r.frame_value.trailer_zero = byte(7 + length) == 0 && byte(8 + length) == 0;
    r.frame_value.raw = buffer.left(total);
    return r;
}

QByteArray full_live_payload(std::uint32_t k, int vout_mv, int isence_ma, int mode)
{
    // With no run time given, k is used as the run time in seconds.
    return full_live_payload(k, vout_mv, isence_ma, mode, k);
}

QByteArray full_live_payload(
    std::uint32_t k, int vout_mv, int isence_ma, int mode, std::uint32_t run_time_s)
{
    // The temperatures keep the LiveValues defaults.
    LiveValues values;
    values.vout_mv = vout_mv;
    values.isence_ma = isence_ma;
    return full_live_payload(k, values, mode, run_time_s);
}

QByteArray full_live_payload(
    std::uint32_t k, const LiveValues& values, int mode, std::uint32_t run_time_s)
{
    QByteArray p;
    p.reserve(33);
    // Only the low 16 bits of k fit, so frame 65537 carries 1.
    put_u16(p, static_cast<int>(k & 0xFFFF)); // vrect
    put_u16(p, values.vout_mv);
    put_u16(p, values.isence_ma);
    put_u16(p, mode);
    put_u16(p, 128); // operating frequency
    p.append('\0'); // control error
    put_u16(p, 0); // received power
    for (int t : values.temps) // core, load, probe, bridge, coil
        put_u16(p, t);
    // The payload totals 33 bytes: six u16 fields, one control-error byte, five temperatures, the
    // u32 run time and three u16 counters.
    put_u32(p, run_time_s);
    put_u16(p, 0); // mWh
    put_u16(p, 0); // mAh
    put_u16(p, 0); // power-off count
    return p;
}

QByteArray short_live_payload(std::uint32_t k, int vout_mv, int isence_ma, int mode, int length)
{
    LiveValues values;
    values.vout_mv = vout_mv;
    values.isence_ma = isence_ma;
    return short_live_payload(k, values, mode, length);
}

QByteArray short_live_payload(std::uint32_t k, const LiveValues& values, int mode, int length)
{
    QByteArray p;
    put_u16(p, static_cast<int>(k & 0xFFFF)); // vrect
    put_u16(p, values.vout_mv);
    put_u16(p, values.isence_ma);
    put_u16(p, mode);
    // Only the first (core) temperature appears in the short layout.
    put_u16(p, values.temps[0]); // temperature
    put_u16(p, 128); // operating frequency
    p.append('\0'); // control error
    put_u16(p, 0); // received power
    // The fields above take 15 bytes. Length 13 cuts off the received power, and a larger length
    // extends the array past the fields.
    p.resize(length);
    return p;
}

LiveValues changing_live_values(std::uint32_t k)
{
    // Noise from a fixed hash of k (the same on every run), kept below each field's own step so
    // that no field repeats from one frame to the next.
    auto noise = [k](std::uint32_t salt, int amplitude) {
        // Unsigned arithmetic wraps modulo 2^32, so the same k and salt always hash to the same
        // value.
        std::uint32_t h = (k + salt) * 2654435761u;
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        // The modulus maps the hash into [-amplitude, amplitude], so amplitude 2 gives -2 to 2.
        return static_cast<int>(h % static_cast<std::uint32_t>(2 * amplitude + 1)) - amplitude;
    };
    const int odd = static_cast<int>(k & 1u);
    LiveValues v;
    // A sawtooth from 5000 to 5995 mV in 5 mV steps that repeats every 200 frames. Noise of ±2
    // leaves neighbours at least 1 mV apart; k=3 gives 5015 plus noise.
    v.vout_mv = 5000 + static_cast<int>(k % 200u) * 5 + noise(1, 2);
    // The current steps by 400 mA every 50 frames through 300, 700, 1100 and 1500. The even/odd
    // ±10 puts neighbours 20 mA apart, which the ±4 noise cannot close; k=51 gives 710 plus noise.
    v.isence_ma = 300 + static_cast<int>((k / 50u) % 4u) * 400 + (odd ? 10 : -10) + noise(2, 4);
    // Each sensor reads 5 degrees above the one before it. Each rises 1 degree every 20 frames
    // over ten steps, adds 6 in alternate blocks of 500 frames, and adds 2 on odd k; the core at
    // k=21 reads 25+1+0+2=28.
    for (std::size_t i = 0; i < v.temps.size(); ++i)
        v.temps[i] = 25 + 5 * static_cast<int>(i) + static_cast<int>((k / 20u) % 10u)
            + static_cast<int>((k / 500u) % 2u) * 6 + 2 * odd;
    return v;
}

QByteArray extended_payload(std::uint32_t k)
{
    QByteArray p;
    p.append('\x01'); // EPP charger
    p.append(static_cast<char>(200)); // signal
    put_u16(p, 30); // potential power, 0.5 W
    // The negotiated power alternates between 20 and 21, so neighbouring frames differ.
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
