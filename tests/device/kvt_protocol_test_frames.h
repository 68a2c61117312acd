// Helpers for the codec tests: device frames written out by hand (never by the codec itself)
// and a log capture that collects "level|logger|text" lines.
#pragma once

#include "kvt_log.h"
#include "log_capture.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kvt::test {

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

inline void append_u16(QByteArray& out, int value)
{
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

/// A device-to-host frame: its length field counts the payload and the two trailer bytes.
inline QByteArray device_frame(int cmd, const QByteArray& payload, int seq = 7)
{
    QByteArray out;
    out.append(static_cast<char>(0xEE));
    append_u16(out, payload.size() + 2);
    out.append(static_cast<char>(seq));
    out.append(static_cast<char>(0x0A));
    append_u16(out, cmd);
    out.append(payload);
    out.append(2, '\0');
    return out;
}

/// Field values of a 33-byte live payload, in wire order.
struct FullLive
{
    int vrect = 0;
    int vout = 0;
    int isence = 0;
    int mode = 0;
    int opfreq = 0;
    int cep = 0; // written as one byte
    int rpp = 0;
    int core_temp = 0;
    int eload_temp = 0;
    int ext_probe_temp = 0;
    int bridge_temp = 0;
    int coil_temp = 0;
    std::uint32_t run_time = 0;
    int wh = 0;
    int mah = 0;
    int power_off_count = 0;
};

inline QByteArray full_live_payload(const FullLive& v)
{
    QByteArray p;
    append_u16(p, v.vrect);
    append_u16(p, v.vout);
    append_u16(p, v.isence);
    append_u16(p, v.mode);
    append_u16(p, v.opfreq);
    p.append(static_cast<char>(v.cep & 0xFF));
    append_u16(p, v.rpp);
    append_u16(p, v.core_temp);
    append_u16(p, v.eload_temp);
    append_u16(p, v.ext_probe_temp);
    append_u16(p, v.bridge_temp);
    append_u16(p, v.coil_temp);
    append_u16(p, static_cast<int>(v.run_time & 0xFFFF));
    append_u16(p, static_cast<int>(v.run_time >> 16));
    append_u16(p, v.wh);
    append_u16(p, v.mah);
    append_u16(p, v.power_off_count);
    return p;
}

/// A short live payload of `size` bytes (13 to 32); received power at offset 13 when it fits.
inline QByteArray short_live_payload(
    int size, int vrect, int vout, int isence, int mode, int temp, int opfreq, int cep, int rpp)
{
    QByteArray p;
    append_u16(p, vrect);
    append_u16(p, vout);
    append_u16(p, isence);
    append_u16(p, mode);
    append_u16(p, temp);
    append_u16(p, opfreq);
    p.append(static_cast<char>(cep & 0xFF));
    append_u16(p, rpp);
    p.resize(size);
    if (size > 15)
        std::fill(p.begin() + 15, p.end(), '\0');
    return p;
}

/// Log capture that counts the codec's own lines.
class LogCapture : public kvt::test::CapturedLog
{
public:
    /// Lines that are exactly "level|kvt.protocol|text".
    int count(const std::string& level, const std::string& text)
    {
        return count_exact(level, "kvt.protocol", text);
    }

    /// Lines of the codec's logger whose text starts with `prefix`, at any level.
    int count_prefix(const std::string& prefix)
    {
        return CapturedLog::count_prefix("kvt.protocol", prefix);
    }
};

} // namespace kvt::test
