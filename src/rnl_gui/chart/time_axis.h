// Tick positions and labels of the chart's time axes. The rules are pure functions of the
// visible range, the axis width and the first point's time, so they are tested without a
// plot; TimeAxisTicker hands them to QCustomPlot on every layout. GUI thread only.
#pragma once

#include "qcustomplot.h"

#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

namespace kvt::chart {

struct AxisTick
{
    double position;
    QString label;
};

/// "MM:SS", or "HH:MM:SS" from one hour on; the fraction of a second is dropped. Negative
/// times read as their magnitude with a leading "-".
QString elapsed_label(double seconds);

/// The local time of day, HH:MM:SS.mmm (milliseconds truncated), at which a sample stamped
/// `sample_s` on the monotonic clock was taken, given the wall clock `wall_now_ms` (ms since
/// the epoch) read at monotonic `mono_now_s`.
QString time_of_day_text(qint64 wall_now_ms, double mono_now_s, double sample_s);

/// The main chart's ticks for the range x0..x1 on an axis `width_px` wide: an interval from
/// the fixed list, the first point's time (star-labelled) and the range's ends. None when the
/// range cannot be laid out (not finite, or x1 below x0).
std::optional<std::vector<AxisTick>> time_axis_ticks(
    double x0, double x1, double width_px, std::optional<double> first_point_time);

/// Positions for the overview strip's axis over first_x..last_x, in the strip's own seconds;
/// `first_point_x` is the first point's time in the same base. Empty for a span of 0.
std::vector<double> overview_tick_positions(
    double first_x, double last_x, double width_px, std::optional<double> first_point_x);

/// The main chart's bottom axis ticker: the rule above, with fixed 60 s / 15 s steps when the
/// rule cannot lay out the range.
class TimeAxisTicker : public QCPAxisTicker
{
public:
    explicit TimeAxisTicker(QCPAxis* axis);

    void set_first_point_time(std::optional<double> t) { first_point_time_ = t; }

    std::optional<double> first_point_time() const { return first_point_time_; }

    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
        QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) override;

private:
    QPointer<QCPAxis> axis_;
    std::optional<double> first_point_time_;
};

} // namespace kvt::chart
