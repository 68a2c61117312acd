// printf-style number texts that never depend on the C library's locale (a user locale may
// write "1,500000" for %f). Header only; any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <charconv>

namespace kvt {

/// Appends `value` as printf's %.<decimals>f would write it in the "C" locale.
inline void append_fixed(QByteArray& out, double value, int decimals)
{
    char buf[400]; // %f of the largest double needs 309 digits before the point
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, static_cast<int>(r.ptr - buf));
}

/// printf's %.<decimals>f in the "C" locale.
inline QString fixed_text(double value, int decimals)
{
    QByteArray out;
    append_fixed(out, value, decimals);
    return QString::fromLatin1(out);
}

/// printf's %.<digits>g in the "C" locale.
inline QString general_text(double value, int digits)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    return QString::fromLatin1(buf, static_cast<int>(r.ptr - buf));
}

} // namespace kvt
