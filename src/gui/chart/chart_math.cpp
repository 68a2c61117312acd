/*
 * Maps combo items to quantities, units and sample columns through one table, and turns a window's
 * largest value and the axis's current top into a Y range change. Each kind rounds the maximum up
 * to a target and applies it only when the target has moved past a threshold from the current top,
 * so small swings leave the axis alone. The other helpers pad the X window, keep a view's height
 * when it collapses, and binary-search the time column.
 */
#include "chart_math.h"

#include <QtGlobal>

#include <array>
#include <cmath>

namespace kvt::chart {

namespace {

    // Rows must follow the Quantity enum and the combo's order: quantity_info indexes by enum
    // value and quantity_at by combo index. Names are only marked here for the "RNLMainwindow"
    // context and are translated where they are shown.
    const std::array<QuantityInfo, 9> kQuantities = { {
        { Quantity::Voltage, QT_TRANSLATE_NOOP("RNLMainwindow", "电压"), "V",
            SampleRings::Voltage },
        { Quantity::Current, QT_TRANSLATE_NOOP("RNLMainwindow", "电流"), "A",
            SampleRings::Current },
        { Quantity::Power, QT_TRANSLATE_NOOP("RNLMainwindow", "功率"), "W", SampleRings::Power },
        { Quantity::CoreTemp, QT_TRANSLATE_NOOP("RNLMainwindow", "核心温度"), "°C",
            SampleRings::CoreTemp },
        { Quantity::EloadTemp, QT_TRANSLATE_NOOP("RNLMainwindow", "负载温度"), "°C",
            SampleRings::EloadTemp },
        { Quantity::ExtProbeTemp, QT_TRANSLATE_NOOP("RNLMainwindow", "外部探头温度"), "°C",
            SampleRings::ExtProbeTemp },
        { Quantity::BridgeTemp, QT_TRANSLATE_NOOP("RNLMainwindow", "整流桥温度"), "°C",
            SampleRings::BridgeTemp },
        { Quantity::CoilTemp, QT_TRANSLATE_NOOP("RNLMainwindow", "线圈温度"), "°C",
            SampleRings::CoilTemp },
        { Quantity::None, QT_TRANSLATE_NOOP("RNLMainwindow", "无"), "", -1 },
    } };

    std::optional<YRangeChange> voltage_rule(double m, double top)
    {
        // Also rejects NaN, so a window without a positive maximum leaves the axis alone.
        if (!(m > 0))
            return std::nullopt;
        // m = 8.3 gives 10.3; from a top of 6 the gap of 4.3 exceeds 1, so the range becomes
        // 0..10.3 with majors of 5.
        const double t = m <= 6 ? 6.0 : std::min(m + 2, 30.0);
        if (!(std::abs(t - top) > 1.0))
            return std::nullopt;
        if (t <= 10)
            return YRangeChange { RuleKind::Voltage, t, 2, 1 };
        if (t <= 20)
            return YRangeChange { RuleKind::Voltage, t, 5, 2.5 };
        return YRangeChange { RuleKind::Voltage, t, 10, 5 };
    }

    std::optional<YRangeChange> power_rule(double m, double top)
    {
        if (!(m > 0))
            return std::nullopt;
        double t;
        // Fixed steps up to 15, then headroom capped at 200: m = 3 gives 10, m = 60 gives 80 with
        // majors of 25.
        if (m <= 1)
            t = 2;
        else if (m <= 5)
            t = 10;
        else if (m <= 15)
            t = 20;
        else if (m <= 50)
            t = m + 10;
        else
            t = std::min(m + 20, 200.0);
        if (!(std::abs(t - top) > 1.0))
            return std::nullopt;
        if (t <= 5)
            return YRangeChange { RuleKind::Power, t, 1, 0.5 };
        if (t <= 20)
            return YRangeChange { RuleKind::Power, t, 5, 2.5 };
        if (t <= 50)
            return YRangeChange { RuleKind::Power, t, 10, 5 };
        return YRangeChange { RuleKind::Power, t, 25, 12.5 };
    }

    std::optional<YRangeChange> temperature_rule(double m, double top)
    {
        double t;
        // No positive check: zero or negative temperatures give the 50 step, and gaps of 5 or less
        // are held.
        if (m <= 30)
            t = 50;
        else if (m <= 60)
            t = 80;
        else
            t = std::min(m + 20, 150.0);
        if (!(std::abs(t - top) > 5.0))
            return std::nullopt;
        if (t <= 50)
            return YRangeChange { RuleKind::Temperature, t, 10, 5 };
        if (t <= 100)
            return YRangeChange { RuleKind::Temperature, t, 20, 10 };
        return YRangeChange { RuleKind::Temperature, t, 25, 12.5 };
    }

    std::optional<YRangeChange> current_rule(double m, double top)
    {
        if (!(m > 0))
            return std::nullopt;
        // m = 1.6 gives 2.1, and from a top of 2.0 the rise of 0.1 applies; a later m = 1.4
        // (target 1.9) is held, falling only 0.2.
        const double t = m <= 0.5 ? 1.0 : (m <= 3 ? m + 0.5 : m + 1);
        // Rising is followed at once, falling only by a clear margin, so a ripple does not redraw
        // the axis on every tick.
        if (!(t - top > 0.05 || top - t > 0.3))
            return std::nullopt;
        if (t <= 1)
            return YRangeChange { RuleKind::Current, t, 0.5, 0.25 };
        if (t <= 3)
            return YRangeChange { RuleKind::Current, t, 1, 0.5 };
        if (t <= 10)
            return YRangeChange { RuleKind::Current, t, 2, 1 };
        return YRangeChange { RuleKind::Current, t, 5, 2.5 };
    }

} // namespace

const QuantityInfo& quantity_info(Quantity q)
{
    // No bounds check: each enum value is valid because the table holds all nine in enum order.
    return kQuantities[static_cast<size_t>(q)];
}

std::optional<Quantity> quantity_at(int combo_index)
{
    if (combo_index < 0 || combo_index >= static_cast<int>(kQuantities.size()))
        return std::nullopt;
    return kQuantities[static_cast<size_t>(combo_index)].quantity;
}

bool is_temperature(Quantity q)
{
    return q == Quantity::CoreTemp || q == Quantity::EloadTemp || q == Quantity::ExtProbeTemp
        || q == Quantity::BridgeTemp || q == Quantity::CoilTemp;
}

std::optional<YRangeChange> y_range_rule(
    Side side, Quantity q, std::optional<double> window_max, double top)
{
    if (!window_max)
        return std::nullopt;
    const double m = *window_max;
    // Power and temperature apply on either side; voltage only on the left, current only on the
    // right.
    if (q == Quantity::Power)
        return power_rule(m, top);
    if (is_temperature(q))
        return temperature_rule(m, top);
    if (side == Side::Left && q == Quantity::Voltage)
        return voltage_rule(m, top);
    if (side == Side::Right && q == Quantity::Current)
        return current_rule(m, top);
    return std::nullopt;
}

Range window_x_range(double first, double last)
{
    const double span = last - first;
    // A single sample or NaN span gets half a second each side; otherwise 2%, so 10..14 s gives
    // 9.92..14.08.
    if (!(span > 0))
        return { first - 0.5, last + 0.5 };
    const double pad = span * 0.02;
    return { first - pad, last + pad };
}

Range collapsed_range(Range current)
{
    double half = (current.upper - current.lower) / 2;
    // 0..6 becomes -3..3; a flat or inverted range becomes -0.5..0.5.
    if (!(half > 0))
        half = 0.5;
    return { -half, half };
}

int nearest_sample(const SampleRings& rings, double x)
{
    const int n = rings.size();
    if (n == 0)
        return -1;
    auto time = [&](int row) { return rings.at(SampleRings::Time, row); };
    // First row whose time is not below `value`.
    auto lower_bound = [&](double value) {
        int lo = 0;
        int hi = n;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (time(mid) < value)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    };
    const int above = lower_bound(x);
    if (above == 0)
        return 0;
    const int below = above - 1;
    // Past the last row, or on a tie, the earlier row wins; with times 0, 1, 1, 2 and x = 1.4 the
    // gap 0.4 beats 0.6, and the second search returns row 1.
    if (above == n || x - time(below) <= time(above) - x)
        return lower_bound(time(below)); // earliest of equal times
    return above;
}

} // namespace kvt::chart
