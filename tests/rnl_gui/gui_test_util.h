// Small helpers shared by the GUI tests: whole-file reads and writes and log capture.
#pragma once

#include "kvt_log.h"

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
class LogCapture
{
public:
    LogCapture() { kvt::log::capture_start(); }

    ~LogCapture()
    {
        if (!stopped_)
            kvt::log::capture_stop();
    }

    const std::vector<std::string>& lines()
    {
        if (!stopped_) {
            lines_ = kvt::log::capture_stop();
            stopped_ = true;
        }
        return lines_;
    }

    /// Lines that start with `level|` and contain `text`.
    int count(const std::string& level, const std::string& text)
    {
        const auto& all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
            return l.rfind(level + "|", 0) == 0 && l.find(text) != std::string::npos;
        }));
    }

private:
    bool stopped_ = false;
    std::vector<std::string> lines_;
};

} // namespace kvt::test
