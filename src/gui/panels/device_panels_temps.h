// Puts each live frame's five temperatures into the store row of the sample the same frame
// produced. The frame's sample (realtime callback) and its temperatures (full-data callback)
// arrive back to back in either order; whichever comes second completes the pair. GUI thread.
#pragma once

#include "realtime_data.h"

#include <cstdint>
#include <optional>

namespace kvt {

class FrameTemperatures
{
public:
    explicit FrameTemperatures(RealtimeData& data) : data_(data) { }

    /// Samples appended to the store so far (never reset by a clear).
    std::uint64_t rows_appended() const;
    /// After the frame's sample bridge ran; `rows_before` is rows_appended() from before it.
    /// A bridge that stored nothing leaves the frame without a row.
    void sample_done(std::uint64_t rows_before);
    /// The frame's temperatures.
    void temperatures(const FrameTemperatureValues& t);
    /// Forgets a half-seen frame (a new connection).
    void reset();

private:
    enum class Step { none, sample_seen, temperatures_waiting };

    void write(const FrameTemperatureValues& t, std::uint64_t sample);

    RealtimeData& data_;
    Step step_ = Step::none;
    std::optional<std::uint64_t> sample_; // the store's number of the frame's sample
    FrameTemperatureValues waiting_; // temperatures that came before their sample
};

} // namespace kvt
