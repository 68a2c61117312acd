// The emulated tester's own frame codec, written apart from the program's so that tests check
// the program's codec against an independent reading of the frame layout.
#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>

namespace kvt::emulator {

/// Start byte and the constant check byte of every frame.
constexpr std::uint8_t kStart = 0xEE;
constexpr std::uint8_t kCheck = 0x0A;

/// Command ids the emulator acts on or checks.
enum Command : int {
    kDeviceId = 0,
    kLiveData = 1,
    kExtendedData = 2,
    kEnterBootloader = 3,
    kEnterFastboot = 4,
    kCheckSn = 5,
    kCheckVersion = 6,
    kStartProtocol = 8,
    kAskTraffic = 9,
    kFskTraffic = 10,
    kAuthData = 30,
    kAutoDetectResult = 32,
    kLastCommand = 32,
};

/// True for ids that only the tester sends.
bool is_device_only(int cmd);

/// A device frame: EE, length (payload + 2) LE, seq, 0A, id LE, payload, 00 00.
QByteArray encode_device_frame(std::uint8_t seq, int cmd, const QByteArray& payload);

/// One frame the host sent, as the emulator read it.
struct HostFrame
{
    int seq = 0;
    int cmd = 0;
    QByteArray payload;
    int check_byte = 0;
    bool trailer_zero = true;
    QByteArray raw;
};

/// Result of looking at the front of the host's byte stream.
struct HostParse
{
    enum Kind { need_more, frame, bad_start } kind = need_more;

    HostFrame frame_value;
    int consumed = 0;
};

/// Parses a host frame at the front of `buffer` (which starts with kStart). A length above 256
/// is bad_start (one byte consumed).
HostParse parse_host_frame(const QByteArray& buffer);

void put_u16(QByteArray& out, int value);
void put_u32(QByteArray& out, std::uint32_t value);

/// The measured values of one live frame.
struct LiveValues
{
    int vout_mv = 5000;
    int isence_ma = 1000;
    /// Core, load, external probe, bridge and coil temperature.
    std::array<int, 5> temps { { 35, 30, 25, 40, 33 } };
};

/// Values that change on every frame, as a tester on a real load sends them: a 5-6 V sawtooth,
/// a current in steps, temperatures that creep and step, each with noise on top; no field
/// keeps its value from one frame to the next. Frame k gives the same values on every run.
LiveValues changing_live_values(std::uint32_t k);

/// Live-data payloads. Frame k carries k (mod 65536) in its rectified voltage, so that a reader
/// can tell which frames arrived. The full layout's run time is `run_time_s`, the seconds the
/// tester has run, as a real tester sends it; without it, k.
QByteArray full_live_payload(
    std::uint32_t k, int vout_mv, int isence_ma, int mode, std::uint32_t run_time_s);
QByteArray full_live_payload(std::uint32_t k, int vout_mv, int isence_ma, int mode);
QByteArray full_live_payload(
    std::uint32_t k, const LiveValues& values, int mode, std::uint32_t run_time_s);
/// The short layout, `length` bytes (13 to 32; 15 for older firmware).
QByteArray short_live_payload(std::uint32_t k, int vout_mv, int isence_ma, int mode, int length);
QByteArray short_live_payload(std::uint32_t k, const LiveValues& values, int mode, int length);
/// An extended frame of sub-type 1 (EPP charger), 14 bytes.
QByteArray extended_payload(std::uint32_t k);

} // namespace kvt::emulator
