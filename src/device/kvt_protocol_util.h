// Small helpers shared by the codec's source files: little-endian reads and the text forms
// of numbers and bytes that its log lines use. Internal to the kvt_protocol library.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

namespace kvt::protocol_detail {

inline int u16_at(const std::uint8_t* p, int offset)
{
    return p[offset] | (p[offset + 1] << 8);
}

inline std::uint32_t u32_at(const std::uint8_t* p, int offset)
{
    return static_cast<std::uint32_t>(p[offset]) | (static_cast<std::uint32_t>(p[offset + 1]) << 8)
        | (static_cast<std::uint32_t>(p[offset + 2]) << 16)
        | (static_cast<std::uint32_t>(p[offset + 3]) << 24);
}

inline int s8_at(const std::uint8_t* p, int offset)
{
    return static_cast<std::int8_t>(p[offset]);
}

/// Lower-case hexadecimal without separators.
inline std::string hex(const std::uint8_t* p, int size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<size_t>(size) * 2);
    for (int i = 0; i < size; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 0x0F]);
    }
    return out;
}

inline std::string hex(const QByteArray& bytes)
{
    return hex(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size());
}

/// The bytes as characters, with a dot for anything not printable ASCII.
inline std::string printable(const std::uint8_t* p, int size)
{
    std::string out;
    out.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        out.push_back(p[i] >= 32 && p[i] <= 126 ? static_cast<char>(p[i]) : '.');
    return out;
}

} // namespace kvt::protocol_detail
