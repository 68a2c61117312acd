/*
 * Picks the tick positions and labels for the time axes. Both layout functions divide the span by
 * a target tick count, take the nearest entry of a fixed interval list, then lay out the range
 * start, the first point's time, multiples of the interval and possibly the range end, sorted.
 * TimeAxisTicker::generate passes time_axis_ticks the axis rect's width and its stored first-point
 * time, and falls back to 15 s steps when that returns nothing.
 */
#include "time_axis.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>

namespace kvt::chart {

namespace {

    // Seconds, ascending: the correction after nearest_interval moves to the neighbouring entry,
    // so the order matters.
    constexpr std::array<double, 18> kMainIntervals = { 1, 2, 3, 5, 10, 15, 20, 30, 45, 60, 90, 120,
        180, 300, 600, 900, 1800, 3600 };
    constexpr std::array<double, 12> kOverviewIntervals = { 5, 10, 15, 30, 60, 120, 180, 300, 600,
        900, 1800, 3600 };

    /// Index of the entry nearest to `ideal`, the smaller one on a tie.
    template <size_t N> size_t nearest_interval(const std::array<double, N>& list, double ideal)
    {
        // The strict comparison keeps the earlier entry on a tie: an ideal of 12.5, between 10 and
        // 15, gives 10.
        size_t best = 0;
        for (size_t i = 1; i < N; ++i) {
            if (std::abs(list[i] - ideal) < std::abs(list[best] - ideal))
                best = i;
        }
        return best;
    }

    QString two_digits(long long v)
    {
        return QString::number(v).rightJustified(2, QLatin1Char('0'));
    }

} // namespace

QString elapsed_label(double seconds)
{
    const bool negative = seconds < 0;
    const long long s = static_cast<long long>(std::abs(seconds));
    const long long hours = s / 3600;
    const long long minutes = (s % 3600) / 60;
    const long long secs = s % 60;
    QString text = hours > 0 ? two_digits(hours) + QLatin1Char(':') + two_digits(minutes)
            + QLatin1Char(':') + two_digits(secs)
                             : two_digits(minutes) + QLatin1Char(':') + two_digits(secs);
    // Truncation can make s zero, so -0.4 gives "00:00" with no sign, while -75.9 gives "-01:15".
    return negative && s > 0 ? QLatin1Char('-') + text : text;
}

QString time_of_day_text(qint64 wall_now_ms, double mono_now_s, double sample_s)
{
    // Moves the wall clock back by the sample's age: wall 1,000,000 ms at monotonic 50 s and a
    // sample at 48.5 s give 998,500 ms.
    const double ms = static_cast<double>(wall_now_ms) + (sample_s - mono_now_s) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(ms)))
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

std::optional<std::vector<AxisTick>> time_axis_ticks(
    double x0, double x1, double width_px, std::optional<double> first_point_time)
{
    if (!std::isfinite(x0) || !std::isfinite(x1) || x1 < x0)
        return std::nullopt;
    const double span = x1 - x0;
    // One tick per 50 px, at least 3 and at most 8, or 5 when the width is unknown: 400 px gives 8
    // and 120 px gives 3.
    const int max_ticks = width_px > 0 ? std::max(3, static_cast<int>(width_px / 50)) : 5;
    const int target = std::min(max_ticks, 8);

    size_t index = nearest_interval(kMainIntervals, span / target);
    // Corrects the nearest pick: too many ticks take the next larger interval, fewer than two the
    // next smaller. For 100 s at target 8 the ideal 12.5 picks 10, which needs 10 ticks, so it
    // steps to 15.
    if (span / kMainIntervals[index] > target) {
        if (index + 1 < kMainIntervals.size())
            ++index;
    } else if (span / kMainIntervals[index] < 2) {
        if (index > 0)
            --index;
    }
    const double interval = kMainIntervals[index];

    std::vector<double> positions { x0 };
    // The first point's time is kept up to a tenth of the span outside the range, and it counts
    // toward the target.
    if (first_point_time && *first_point_time >= x0 - 0.1 * span
        && *first_point_time <= x1 + 0.1 * span && *first_point_time != x0)
        positions.push_back(*first_point_time);
    for (int k = 1;; ++k) {
        const double p = x0 + k * interval;
        if (p > x1 || static_cast<int>(positions.size()) >= target)
            break;
        positions.push_back(p);
    }
    if (positions.size() == 2)
        positions.insert(positions.begin() + 1, (positions[0] + positions[1]) / 2);
    // The end is labelled when a tick still fits and lies over 0.3 interval past the last one: for
    // 0..100 s at 15 s, 100 follows 90.
    if (static_cast<int>(positions.size()) < target && x1 - positions.back() > 0.3 * interval)
        positions.push_back(x1);
    std::sort(positions.begin(), positions.end());

    std::vector<AxisTick> ticks;
    ticks.reserve(positions.size());
    for (double p : positions) {
        QString label = elapsed_label(p);
        if (first_point_time && std::abs(p - *first_point_time) <= 0.1)
            label.prepend(QStringLiteral("★"));
        ticks.push_back({ p, label });
    }
    return ticks;
}

std::vector<double> overview_tick_positions(
    double first_x, double last_x, double width_px, std::optional<double> first_point_x)
{
    const double span = last_x - first_x;
    if (!(span > 0) || !std::isfinite(span))
        return {};
    const double width = width_px > 0 ? width_px : 400;
    // Narrower strips give each label more room: 400 px at 70 px allows 5 ticks, and 250 px at 80
    // px allows 3.
    const double per_label = width < 300 ? 80 : (width < 500 ? 70 : 60);
    const int max_ticks = std::max(3, static_cast<int>(width / per_label));
    size_t index = nearest_interval(kOverviewIntervals, span / max_ticks);
    // Here the interval only ever steps up, once its tick count passes 1.2 times the allowance:
    // 100 s at 5 ticks picks 15 (ideal 20), which needs 7 > 6 ticks, so it takes 30.
    if (std::floor(span / kOverviewIntervals[index]) + 1 > 1.2 * max_ticks
        && index + 1 < kOverviewIntervals.size())
        ++index;
    const double interval = kOverviewIntervals[index];
    const int limit = std::min(max_ticks, 5);

    std::vector<double> positions { first_x };
    if (first_point_x && *first_point_x >= first_x - 0.1 * span
        && *first_point_x <= last_x + 0.1 * span && *first_point_x != first_x)
        positions.push_back(*first_point_x);
    for (int k = 1;; ++k) {
        const double p = first_x + k * interval;
        if (p > last_x || static_cast<int>(positions.size()) >= limit)
            break;
        positions.push_back(p);
    }
    if (static_cast<int>(positions.size()) < limit && last_x - positions.back() > 0.3 * interval)
        positions.push_back(last_x);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

TimeAxisTicker::TimeAxisTicker(QCPAxis* axis) : axis_(axis) { }

void TimeAxisTicker::generate(const QCPRange& range, const QLocale&, QChar, int,
    QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels)
{
    ticks.clear();
    if (subTicks)
        subTicks->clear();
    if (tickLabels)
        tickLabels->clear();
    // Without a live axis rect the width is 0, and the rule falls back to its default target of 5
    // ticks.
    const double width = axis_ && axis_->axisRect() ? axis_->axisRect()->width() : 0.0;
    if (const auto computed = time_axis_ticks(range.lower, range.upper, width, first_point_time_)) {
        for (const AxisTick& t : *computed) {
            ticks.append(t.position);
            if (tickLabels)
                tickLabels->append(t.label);
        }
        return;
    }
    // Fixed steps for a range the rule cannot lay out; a range that is not finite gets none.
    if (!std::isfinite(range.lower) || !std::isfinite(range.upper))
        return;
    // Only a reversed finite range reaches here, and swapping its ends still lays it out.
    const double lo = std::min(range.lower, range.upper);
    const double hi = std::max(range.lower, range.upper);
    if ((hi - lo) / 15 > 2000)
        return;
    for (double p = std::ceil(lo / 15) * 15; p <= hi; p += 15) {
        // Multiples of 60 s become labelled ticks and the rest become sub-ticks: 50..130 gives
        // ticks at 60 and 120 and sub-ticks at 75, 90 and 105.
        if (std::fmod(std::abs(p), 60.0) == 0) {
            ticks.append(p);
            if (tickLabels)
                tickLabels->append(elapsed_label(p));
        } else if (subTicks) {
            subTicks->append(p);
        }
    }
}

} // namespace kvt::chart
