// Small helpers shared by the GUI tests: whole-file reads and writes and log capture.
#pragma once

#include "kvt_log.h"
#include "log_capture.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <string>
#include <vector>

namespace kvt::test {

inline QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

inline QByteArray golden_settings()
{
    return read_file(QStringLiteral(KVT_GUI_TEST_DATA "/default_settings.json"));
}

/// Lines logged while it lives ("level|logger|text").
class LogCapture : public kvt::test::CapturedLog
{
public:
    /// Lines that start with `level|` and contain `text`.
    int count(const std::string& level, const std::string& text)
    {
        return count_containing(level, text);
    }
};

} // namespace kvt::test
