// The sample pipeline's parts that need no window: the sample-rate meter and the calibration
// with the noise thresholds. The main window owns one FPSCounter; GUI thread.
#pragma once

#include <deque>
#include <functional>
#include <utility>

namespace kvt {
class Setting;
} // namespace kvt

/// The sample-rate meter: samples per second over the last second of the samples' own arrival
/// stamps, smoothed. Samples that arrived in one read share a stamp, so the meter counts them
/// by stamp, not by when the poll tick handed them over.
class FPSCounter
{
public:
    using Clock = std::function<double()>;

    explicit FPSCounter(Clock clock);

    /// One sample that arrived at `stamp` (monotonic seconds, the pipeline's clock).
    void tick(double stamp);
    void clear();
    /// Samples per second, never negative; 0 before two distinct stamps and once no sample
    /// has arrived for `idle_s`.
    double fps();

    double t = 0.0; ///< stamp of the latest sample
    double window_s = 1.0; ///< how far back the stamps count
    double idle_s = 1.0; ///< no sample for this long reads 0
    /// (stamp, samples with that stamp), oldest first, covering window_s (at least two).
    std::deque<std::pair<double, int>> t_list;
    double _fps = 0.0;

private:
    Clock clock_;
};

/// A sample after calibration and the noise thresholds.
struct CalibratedSample
{
    double volt;
    double curr;
};

/// Calibration (when use_cali is set), then values below the thresholds become 0.
CalibratedSample calibrate_sample(double volt, double curr, const kvt::Setting& setting);
