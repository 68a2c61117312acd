// Limits shared by the settings, the live-data store and the graphics dialog, so that a length
// or a rate accepted in one place is accepted everywhere. Header only; no Qt needed.
#pragma once

#include <algorithm>
#include <cmath>

namespace kvt {

/// Shortest live-data ring the program accepts (the graphics dialog's lower bound).
constexpr int kMinDataPts = 100;

/// Longest live-data ring. The store keeps ten rings of 64-bit floats, so one point costs
/// 80 bytes: 5,000,000 points are 400 MB, about 28 hours at the default 50 samples a second.
/// The graphics dialog's own bound (999,999,999) would need about 80 GB.
constexpr int kMaxDataPts = 5'000'000;

/// Refresh rates (chart and readouts) in Hz, as the graphics dialog allows them.
constexpr double kMinRateHz = 1.0;
constexpr double kMaxRateHz = 120.0;

/// The timer interval for a refresh rate: 1000 / rate ms, to the nearest whole millisecond,
/// halves to even. A rate below kMinRateHz (0, negative, NaN) counts as kMinRateHz, so no
/// caller divides by zero.
inline int rate_interval_ms(double rate_hz)
{
    const double rate = (rate_hz >= kMinRateHz) ? rate_hz : kMinRateHz;
    return static_cast<int>(std::nearbyint(1000.0 / rate));
}

} // namespace kvt
