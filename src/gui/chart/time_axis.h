// Tick positions and labels of the chart's time axes. The rules are pure functions of the
// visible range, the axis width and the first point's time, so they are tested without a
// plot; TimeAxisTicker hands them to QCustomPlot on every layout. GUI thread only.
#pragma once

#include "qcustomplot.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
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

/// Width in pixels of a label as the axis draws it.
using LabelWidth = std::function<double(const QString&)>;

/// The width of `text` in `font`.
LabelWidth label_width_in(const QFont& font);

/// Label widths in one font, each text measured once: an axis asks for the same few labels on
/// every replot, and shaping them again each time was a good part of a replot's layout.
class LabelWidths
{
public:
    /// Measures in `font` (forgetting what was measured in another); valid until the next call.
    LabelWidth in(const QFont& font);

private:
    QString font_key_;
    std::shared_ptr<QFontMetricsF> metrics_;
    std::shared_ptr<QHash<QString, double>> widths_;
};

/// Minimum room in pixels between two labels.
constexpr double kLabelGapPx = 6.0;

/// The main chart's ticks for the range x0..x1 on an axis `width_px` wide: an interval from
/// the fixed list, the first point's time (star-labelled) and the range's ends. No two labels
/// overlap: a range end, the star or the midpoint that would touch a neighbour is left out, and
/// at the list's smallest interval (1 s) each second in view is named once. None when the range
/// cannot be laid out (not finite, or x1 below x0). Without `label_width` the labels are taken
/// as 7 px a character.
std::optional<std::vector<AxisTick>> time_axis_ticks(double x0, double x1, double width_px,
    std::optional<double> first_point_time, const LabelWidth& label_width = {});

/// Ticks for the overview strip's axis over first_x..last_x (the strip's own seconds), spread
/// over the whole strip; `first_point_x` is the first point's time in the same base. The same
/// label rules as the main chart, and no two labels read alike (a grid position keeps its label
/// over the star, the star over a range end). Empty for a span of 0.
std::vector<AxisTick> overview_ticks(double first_x, double last_x, double width_px,
    std::optional<double> first_point_x, const LabelWidth& label_width = {});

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
    LabelWidths widths_;
};

} // namespace kvt::chart
