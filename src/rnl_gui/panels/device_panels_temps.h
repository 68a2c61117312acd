// Puts each live frame's five temperatures into the store row of the sample the same frame
// produced. The frame's sample (realtime callback) and its temperatures (full-data callback)
// arrive back to back in either order; whichever comes second completes the pair. GUI thread.
#pragma once

#include <cstdint>
#include <optional>

namespace kvt {

class RealtimeData;

struct FrameTemperatureValues
{
    double core = 0.0;
    double eload = 0.0;
    double ext_probe = 0.0;
    double bridge = 0.0;
    double coil = 0.0;
};

class FrameTemperatures
{
public:
    explicit FrameTemperatures(RealtimeData& data) : data_(data) { }

    /// Rows appended to the store so far (its rings' total); takes sync_lock.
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
    std::optional<std::uint64_t> sample_; // sample number (rings' total - 1) of the frame
    FrameTemperatureValues waiting_; // temperatures that came before their sample
};

} // namespace kvt
