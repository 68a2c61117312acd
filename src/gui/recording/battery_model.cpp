/*
 * Reads battery model CSV files into state-of-charge and voltage series, and does the simulation's
 * arithmetic. read_battery_model loads the bytes and passes them to parse_battery_model. That
 * function checks the text row by row and throws BatteryModelError with a line-numbered message at
 * the first fault. interpolate_clamped maps a value through those series, relying on the strictly
 * ascending state of charge the parser enforces. The energy, state-of-charge and time-text helpers
 * are pure functions that keep no state.
 */
#include "battery_model.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kvt {

namespace {

    QByteArray trimmed_field(const QByteArray& field)
    {
        return field.trimmed();
    }

    /// A whole field as a finite decimal number, or false.
    bool parse_number(const QByteArray& field, double& out)
    {
        const QByteArray f = trimmed_field(field);
        if (f.isEmpty())
            return false;
        const char* first = f.constData();
        const char* last = first + f.size();
        if (*first == '+') // from_chars takes no plus sign
            ++first;
        const auto r = std::from_chars(first, last, out);
        // Trailing text such as "3.7V" fails the end-pointer test, and isfinite refuses the "inf"
        // and "nan" that from_chars accepts.
        return r.ec == std::errc() && r.ptr == last && std::isfinite(out);
    }

    QString row_text(int line)
    {
        return QStringLiteral("第 %1 行").arg(line);
    }

} // namespace

QString battery_model_name(const QString& path)
{
    return QFileInfo(path).completeBaseName();
}

BatteryModel parse_battery_model(const QByteArray& text, const QString& name)
{
    BatteryModel model;
    model.name = name;
    const QList<QByteArray> lines = text.split('\n');
    // Set by the first data row; every later row must match it.
    int fields_per_row = -1;
    bool header_seen = false;
    for (int index = 0; index < lines.size(); ++index) {
        // Counted from 1, including the header and blank lines, so the messages match the line
        // numbers of a text editor.
        const int line_no = index + 1;
        QByteArray line = lines[index];
        // Removes the CR of Windows line endings, which would otherwise stay in the last field.
        if (line.endsWith('\r'))
            line.chop(1);
        if (!header_seen) {
            header_seen = true; // any content
            continue;
        }
        if (line.trimmed().isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(',');
        if (fields_per_row < 0) {
            fields_per_row = fields.size();
            if (fields_per_row < 2)
                throw BatteryModelError(
                    (row_text(line_no) + QStringLiteral("只有一列，需要电量和电压两列"))
                        .toStdString());
        } else if (fields.size() != fields_per_row) {
            throw BatteryModelError((row_text(line_no)
                + QStringLiteral("有 %1 列，与前面各行的 %2 列不同")
                      .arg(fields.size())
                      .arg(fields_per_row))
                                        .toStdString());
        }
        double values[2] = { 0.0, 0.0 };
        for (int c = 0; c < fields.size(); ++c) {
            double v = 0.0;
            if (!parse_number(fields[c], v))
                throw BatteryModelError((row_text(line_no)
                    + QStringLiteral("第 %1 列不是有效数字：%2")
                          .arg(c + 1)
                          .arg(QString::fromUtf8(trimmed_field(fields[c]))))
                                            .toStdString());
            // Every column must be numeric, but only the first two are kept.
            if (c < 2)
                values[c] = v;
        }
        // Equal states of charge are refused as well: a row of 50 after a row of 50 throws.
        // interpolate_clamped divides by the gap between neighbouring values.
        if (!model.soc.empty() && !(values[0] > model.soc.back()))
            throw BatteryModelError(
                (row_text(line_no) + QStringLiteral("的电量没有大于上一行（电量须严格递增）"))
                    .toStdString());
        model.soc.push_back(values[0]);
        model.voltage.push_back(values[1]);
    }
    // A file with only a header, or with one data row, throws.
    if (model.soc.size() < 2)
        throw BatteryModelError(
            QStringLiteral("数据少于两行（共 %1 行）").arg(model.soc.size()).toStdString());
    return model;
}

BatteryModel read_battery_model(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw BatteryModelError(
            (QStringLiteral("无法读取文件：") + file.errorString()).toStdString());
    const QByteArray text = file.readAll();
    // The error is checked after readAll, because a failed read can still return part of the file.
    if (file.error() != QFileDevice::NoError)
        throw BatteryModelError(
            (QStringLiteral("无法读取文件：") + file.errorString()).toStdString());
    return parse_battery_model(text, battery_model_name(path));
}

double interpolate_clamped(const std::vector<double>& xs, const std::vector<double>& ys, double x)
{
    const std::size_t n = std::min(xs.size(), ys.size());
    if (n == 0)
        return 0.0;
    // The negated comparison also catches x equal to the first value and a NaN x; both give the
    // first y.
    if (!(x > xs.front()))
        return ys.front();
    if (!(x < xs[n - 1]))
        return ys[n - 1];
    // upper_bound gives the first x above the input. Example: xs {0, 50, 100}, ys {3.0, 3.7, 4.2}
    // and x 75 give hi 2, lo 1, f 0.5, result 3.95.
    const auto it = std::upper_bound(xs.begin(), xs.begin() + static_cast<long>(n), x);
    const std::size_t hi = static_cast<std::size_t>(it - xs.begin());
    const std::size_t lo = hi - 1;
    const double f = (x - xs[lo]) / (xs[hi] - xs[lo]);
    return ys[lo] + f * (ys[hi] - ys[lo]);
}

BatteryEnergies battery_energies(
    double capacity_wh, int cells, double present_pct, double target_pct)
{
    // Example: 10 Wh, 2 cells, present 20 %, target 80 % give total 72000 J, missing 57600 J and
    // stop 14400 J.
    const double total = capacity_wh * 3600.0 * cells;
    // (100 - p) / 100 keeps decimal percentages exact where 1 - p / 100 does not (1 - 0.8).
    return { total, (100.0 - present_pct) / 100.0 * total, (100.0 - target_pct) / 100.0 * total };
}

double soc_percent(double total_j, double missing_j)
{
    // A zero, negative or NaN total gives 0 instead of dividing by it.
    if (!(total_j > 0))
        return 0.0;
    // The missing energy is clamped to 0..total, so the result stays within 0..100. Total 72000 J
    // with 57600 J missing gives 20 %.
    const double missing = std::clamp(missing_j, 0.0, total_j);
    return (total_j - missing) / total_j * 100.0;
}

QString charge_time_text(double seconds)
{
    // Fractions are truncated, and negative or NaN durations give 0. Example: 90061 s is 25 h 1
    // min 1 s, shown as "01:01:01".
    const long long s = seconds > 0 ? static_cast<long long>(seconds) : 0;
    const long long h = (s / 3600) % 24;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace kvt
