// The sample-rate meter and the calibration.
#include "sample_pipeline.h"

#include "setting.h"

#include <algorithm>
#include <cmath>

// ---- FPSCounter ---------------------------------------------------------------------------

FPSCounter::FPSCounter(Clock clock) : clock_(std::move(clock)) { }

void FPSCounter::tick(double stamp)
{
    if (!t_list.empty() && stamp - t > idle_s)
        t_list.clear(); // after a pause the rate is measured afresh
    if (!t_list.empty() && stamp <= t_list.back().first) {
        ++t_list.back().second; // same read (or a stamp that went back): same instant
    } else {
        t_list.emplace_back(stamp, 1);
        t = stamp;
    }
    // Keep the stamps of the last window_s, and always two, so slow rates still measure.
    while (t_list.size() > 2 && t - t_list[1].first >= window_s)
        t_list.pop_front();
}

void FPSCounter::clear()
{
    t = clock_();
    t_list.clear();
    _fps = 0.0;
}

double FPSCounter::fps()
{
    if (t_list.size() < 2 || clock_() - t > idle_s) {
        _fps = 0.0;
        return 0.0;
    }
    // The oldest stamp opens the span; the samples after it fall inside it.
    int samples = 0;
    for (size_t i = 1; i < t_list.size(); ++i)
        samples += t_list[i].second;
    const double span = t - t_list.front().first;
    if (!(span > 0))
        return 0.0;
    const double r = samples / span;
    if (std::fabs(r - _fps) > 2.0 || _fps == 0.0) {
        _fps = r;
    } else {
        // The step 2/_fps exceeds 1 below 2 Hz and would overshoot past r, even below zero;
        // held at 1 the value always lands between the old one and r.
        _fps += (r - _fps) * std::min(1.0, 2.0 / _fps);
    }
    return _fps;
}

// ---- calibration ----------------------------------------------------------------------------

CalibratedSample calibrate_sample(double volt, double curr, const kvt::Setting& setting)
{
    if (setting.use_cali()) {
        volt = volt * setting.v_cali_k() + setting.v_cali_b();
        curr = curr * setting.i_cali_k() + setting.i_cali_b();
    }
    if (volt < setting.v_threshold())
        volt = 0.0;
    if (curr < setting.i_threshold())
        curr = 0.0;
    return { volt, curr };
}
