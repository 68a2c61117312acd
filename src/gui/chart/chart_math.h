// The main chart's rules without widgets: which quantity a combo index stands for, the Y range
// steps with their hysteresis, the X window margin and the nearest-sample lookup.
// Pure functions, any thread; the lookup needs the store's lock held by its caller.
#pragma once

#include "realtime_data.h"

#include <optional>

namespace kvt::chart {

/// The nine combo items, in the form's order.
enum class Quantity {
    Voltage,
    Current,
    Power,
    CoreTemp,
    EloadTemp,
    ExtProbeTemp,
    BridgeTemp,
    CoilTemp,
    None
};

struct QuantityInfo
{
    Quantity quantity;
    const char* name; ///< source text of the translated name
    const char* unit; ///< UTF-8; empty for "无"
    int column; ///< SampleRings column, or -1
};

const QuantityInfo& quantity_info(Quantity q);
/// The quantity of a combo index; none for an index outside the nine items.
std::optional<Quantity> quantity_at(int combo_index);
bool is_temperature(Quantity q);

enum class Side { Left, Right };
enum class RuleKind { Voltage, Power, Temperature, Current };

/// A Y range to apply: 0..target, with the axis's major and minor tick spacing.
struct YRangeChange
{
    RuleKind kind;
    double target;
    double major;
    double minor;
};

/// The Y rule of `q` on `side`, with `window_max` the largest value of the newest window (none
/// without data) and `top` the upper end of the range now. None when the side has no rule for
/// the quantity, its condition fails or the hysteresis holds the range.
std::optional<YRangeChange> y_range_rule(
    Side side, Quantity q, std::optional<double> window_max, double top);

struct Range
{
    double lower;
    double upper;
};

/// The chart's X range for a window from `first` to `last` (seconds): a small margin on both
/// sides; a single time gets half a second each side.
Range window_x_range(double first, double last);

/// What a view shows when asked for the height-less range 0..0: the same scale around 0.
Range collapsed_range(Range current);

/// The row whose time is nearest to `x`, the earliest on a tie; -1 for an empty store. The
/// rows' times never decrease (each sample is stamped later than the one before).
int nearest_sample(const SampleRings& rings, double x);

} // namespace kvt::chart
