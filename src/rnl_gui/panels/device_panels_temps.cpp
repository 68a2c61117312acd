/*
 * Pairs each live frame's sample row with its five temperatures. sample_done and temperatures each
 * either complete the half already stored in step_, sample_ or waiting_, or store their own half
 * and wait for the other. Whichever arrives second calls write, which takes sync_lock and turns
 * the sample number into a ring row.
 */
#include "device_panels_temps.h"

#include "realtime_data.h"

#include <mutex>

namespace kvt {

std::uint64_t FrameTemperatures::rows_appended() const
{
    std::lock_guard<std::mutex> g(data_.sync_lock);
    return data_.rings.total();
}

void FrameTemperatures::sample_done(std::uint64_t rows_before)
{
    const std::uint64_t after = rows_appended();
    std::optional<std::uint64_t> sample;
    // Only a bridge that appended rows gives the frame a sample, the newest row: rows_before 10,
    // after 11 gives sample 10. Equal counts leave it empty, so the pending temperatures are
    // dropped.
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
    std::lock_guard<std::mutex> g(data_.sync_lock);
    SampleRings& rings = data_.rings;
    // Ring rows count from the oldest sample still held: total 1000 with size 600 gives oldest
    // 400, so sample 950 lands in row 550 and sample 399 is skipped.
    const std::uint64_t oldest = rings.total() - static_cast<std::uint64_t>(rings.size());
    if (sample < oldest || sample >= rings.total())
        return; // the sample has left the ring, or the ring was cleared since
    const int row = static_cast<int>(sample - oldest);
    rings.set(SampleRings::CoreTemp, row, t.core);
    rings.set(SampleRings::EloadTemp, row, t.eload);
    rings.set(SampleRings::ExtProbeTemp, row, t.ext_probe);
    rings.set(SampleRings::BridgeTemp, row, t.bridge);
    rings.set(SampleRings::CoilTemp, row, t.coil);
}

} // namespace kvt
