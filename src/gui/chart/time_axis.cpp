#include "time_axis.h"

#include <QDateTime>
#include <QFontMetricsF>

#include <algorithm>
#include <array>
#include <cmath>

namespace kvt::chart {

namespace {

    constexpr std::array<double, 18> kMainIntervals = { 1, 2, 3, 5, 10, 15, 20, 30, 45, 60, 90, 120,
        180, 300, 600, 900, 1800, 3600 };
    constexpr std::array<double, 12> kOverviewIntervals = { 5, 10, 15, 30, 60, 120, 180, 300, 600,
        900, 1800, 3600 };

    /// Index of the entry nearest to `ideal`, the smaller one on a tie.
    template <size_t N> size_t nearest_interval(const std::array<double, N>& list, double ideal)
    {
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
    return negative && s > 0 ? QLatin1Char('-') + text : text;
}

QString time_of_day_text(qint64 wall_now_ms, double mono_now_s, double sample_s)
{
    const double ms = static_cast<double>(wall_now_ms) + (sample_s - mono_now_s) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(ms)))
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

namespace {

    /// What a candidate position marks; a higher kind keeps its label when two would touch.
    enum class Mark { midpoint = 0, range_end = 1, star = 2, grid = 3 };

    struct Candidate
    {
        double position;
        Mark mark;
    };

    QString without_star(QString label)
    {
        return label.remove(QStringLiteral("★"));
    }

    /// Labels the candidates and keeps those that fit: grid positions first, then the star,
    /// then the range ends, then the midpoint; a label that would come closer to a kept one than both half widths
    /// and the gap is dropped, and so (with `distinct`) is one reading like a kept one.
    std::vector<AxisTick> place_labels(std::vector<Candidate> candidates, double x0, double x1,
        double width_px, std::optional<double> first_point_time, bool distinct,
        const LabelWidth& label_width)
    {
        std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.position < b.position; });

        struct Placed
        {
            AxisTick tick;
            Mark mark;
            double width;
        };

        std::vector<Placed> labelled;
        for (const Candidate& c : candidates) {
            if (!labelled.empty() && labelled.back().tick.position == c.position) {
                labelled.back().mark = std::max(labelled.back().mark, c.mark);
                continue;
            }
            QString label = elapsed_label(c.position);
            if (first_point_time && std::abs(c.position - *first_point_time) <= 0.1)
                label.prepend(QStringLiteral("★"));
            const double w =
                label_width ? label_width(label) : 7.0 * static_cast<double>(label.size());
            labelled.push_back({ { c.position, label }, c.mark, w });
        }
        const double span = x1 - x0;
        const double px_per_s = span > 0 && width_px > 0 ? width_px / span : 0.0;
        std::vector<const Placed*> order;
        for (const Placed& p : labelled)
            order.push_back(&p);
        std::stable_sort(order.begin(), order.end(),
            [](const Placed* a, const Placed* b) { return a->mark > b->mark; });
        std::vector<const Placed*> kept;
        for (const Placed* p : order) {
            const bool clashes = std::any_of(kept.begin(), kept.end(), [&](const Placed* k) {
                const double room = (p->width + k->width) / 2 + kLabelGapPx;
                if (px_per_s > 0 && std::abs(p->tick.position - k->tick.position) * px_per_s < room)
                    return true;
                return distinct && without_star(p->tick.label) == without_star(k->tick.label);
            });
            if (!clashes)
                kept.push_back(p);
        }
        std::sort(kept.begin(), kept.end(),
            [](const Placed* a, const Placed* b) { return a->tick.position < b->tick.position; });
        std::vector<AxisTick> ticks;
        ticks.reserve(kept.size());
        for (const Placed* p : kept)
            ticks.push_back(p->tick);
        return ticks;
    }

} // namespace

LabelWidth label_width_in(const QFont& font)
{
    const QFontMetricsF metrics(font);
    return [metrics](const QString& text) { return metrics.horizontalAdvance(text); };
}

LabelWidth LabelWidths::in(const QFont& font)
{
    const QString key = font.key();
    if (!metrics_ || key != font_key_) {
        font_key_ = key;
        metrics_ = std::make_shared<QFontMetricsF>(font);
        widths_ = std::make_shared<QHash<QString, double>>();
    }
    // The labels are times: new ones keep coming, so an old set is dropped now and then.
    if (widths_->size() > 4096)
        widths_->clear();
    return [metrics = metrics_, widths = widths_](const QString& text) {
        const auto found = widths->constFind(text);
        if (found != widths->constEnd())
            return *found;
        const double w = metrics->horizontalAdvance(text);
        widths->insert(text, w);
        return w;
    };
}

std::optional<std::vector<AxisTick>> time_axis_ticks(double x0, double x1, double width_px,
    std::optional<double> first_point_time, const LabelWidth& label_width)
{
    if (!std::isfinite(x0) || !std::isfinite(x1) || x1 < x0)
        return std::nullopt;
    const double span = x1 - x0;
    const int max_ticks = width_px > 0 ? std::max(3, static_cast<int>(width_px / 50)) : 5;
    const int target = std::min(max_ticks, 8);

    size_t index = nearest_interval(kMainIntervals, span / target);
    if (span / kMainIntervals[index] > target) {
        if (index + 1 < kMainIntervals.size())
            ++index;
    } else if (span / kMainIntervals[index] < 2) {
        if (index > 0)
            --index;
    }
    const double interval = kMainIntervals[index];
    // At the smallest interval (spans up to a few seconds) the range ends, the star and the
    // midpoint fall inside seconds that other labels already name: each second is named once.
    const bool one_second = interval == kMainIntervals.front();

    std::vector<Candidate> candidates { { x0, Mark::range_end } };
    if (first_point_time && *first_point_time >= x0 - 0.1 * span
        && *first_point_time <= x1 + 0.1 * span && *first_point_time != x0)
        candidates.push_back({ *first_point_time, Mark::star });
    for (int k = 1;; ++k) {
        const double p = x0 + k * interval;
        if (p > x1 || static_cast<int>(candidates.size()) >= target)
            break;
        candidates.push_back({ p, Mark::grid });
    }
    if (candidates.size() == 2) {
        const double mid = (candidates[0].position + candidates[1].position) / 2;
        candidates.insert(candidates.begin() + 1, { mid, Mark::midpoint });
    }
    if (static_cast<int>(candidates.size()) < target
        && x1 - candidates.back().position > 0.3 * interval)
        candidates.push_back({ x1, Mark::range_end });
    return place_labels(
        std::move(candidates), x0, x1, width_px, first_point_time, one_second, label_width);
}

std::vector<AxisTick> overview_ticks(double first_x, double last_x, double width_px,
    std::optional<double> first_point_x, const LabelWidth& label_width)
{
    const double span = last_x - first_x;
    if (!(span > 0) || !std::isfinite(span))
        return {};
    const double width = width_px > 0 ? width_px : 400;
    const double per_label = width < 300 ? 80 : (width < 500 ? 70 : 60);
    const int max_ticks = std::max(3, static_cast<int>(width / per_label));
    size_t index = nearest_interval(kOverviewIntervals, span / max_ticks);
    auto too_many = [&](double interval) {
        return std::floor(span / interval) + 1 > 1.2 * max_ticks;
    };
    if (too_many(kOverviewIntervals[index]) && index + 1 < kOverviewIntervals.size())
        ++index;
    double interval = kOverviewIntervals[index];
    // Past the list's last entry whole hours, so that the labels still reach the strip's end.
    while (too_many(interval) && interval >= kOverviewIntervals.back())
        interval += kOverviewIntervals.back();

    std::vector<Candidate> candidates { { first_x, Mark::range_end } };
    if (first_point_x && *first_point_x >= first_x - 0.1 * span
        && *first_point_x <= last_x + 0.1 * span && *first_point_x != first_x)
        candidates.push_back({ *first_point_x, Mark::star });
    for (int k = 1;; ++k) {
        const double p = first_x + k * interval;
        if (p > last_x || k > 1000)
            break;
        candidates.push_back({ p, Mark::grid });
    }
    if (last_x - candidates.back().position > 0.3 * interval)
        candidates.push_back({ last_x, Mark::range_end });
    // Each label names a different second: the star of the main chart's window often falls
    // a fraction of a second beside a grid position or the strip's end (as after a reconnect,
    // while the strip is short), and "00:05 ★00:05" side by side reads as a fault.
    return place_labels(
        std::move(candidates), first_x, last_x, width, first_point_x, true, label_width);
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
    const double width = axis_ && axis_->axisRect() ? axis_->axisRect()->width() : 0.0;
    const LabelWidth measure = axis_ ? widths_.in(axis_->tickLabelFont()) : LabelWidth();
    if (const auto computed =
            time_axis_ticks(range.lower, range.upper, width, first_point_time_, measure)) {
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
    const double lo = std::min(range.lower, range.upper);
    const double hi = std::max(range.lower, range.upper);
    if ((hi - lo) / 15 > 2000)
        return;
    for (double p = std::ceil(lo / 15) * 15; p <= hi; p += 15) {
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
