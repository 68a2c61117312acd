/*
 * Pairs each frame's sample with its temperatures through a three-step state; whichever of
 * sample_done or temperatures comes second writes the pair to the store.
 */
#include "device_panels_temps.h"

#include "realtime_data.h"

namespace kvt {

std::uint64_t FrameTemperatures::rows_appended() const
{
    return data_.samples_appended();
}

void FrameTemperatures::sample_done(std::uint64_t rows_before)
{
    const std::uint64_t after = rows_appended();
    std::optional<std::uint64_t> sample;
    // A count of 41 before and 42 after names sample 41. An unchanged count means the bridge
    // stored nothing, and those temperatures are then dropped.
    if (after != rows_before && after > 0)
        sample = after - 1;
    if (step_ == Step::temperatures_waiting) {
        if (sample)
            write(waiting_, *sample);
        step_ = Step::none;
        return;
    }
    sample_ = sample;
    step_ = Step::sample_seen;
}

void FrameTemperatures::temperatures(const FrameTemperatureValues& t)
{
    if (step_ == Step::sample_seen) {
        if (sample_)
            write(t, *sample_);
        sample_.reset();
        step_ = Step::none;
        return;
    }
    // A second temperature set that arrives before any sample replaces the first.
    waiting_ = t;
    step_ = Step::temperatures_waiting;
}

void FrameTemperatures::reset()
{
    step_ = Step::none;
    sample_.reset();
}

void FrameTemperatures::write(const FrameTemperatureValues& t, std::uint64_t sample)
{
    // A sample that has left the rings, or was cleared since, keeps no temperatures.
    data_.write_temperatures(sample, t);
}

} // namespace kvt
