/*
 * SampleRings is a fixed-length ring addressed by logical row, with row 0 stored at head_.
 * RealtimeData wraps it together with the energy integral and the pending readout lists, and each
 * of its operations takes sync_lock through Hold. append_sample numbers each row with appended_,
 * which is how write_temperatures later finds that row again. clear and restart_timing bump
 * epoch_, which makes newest_rows tell its readers to rebuild.
 */
#include "realtime_data.h"

#include "data_limits.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace kvt {

namespace {

    int clamp_length(int length)
    {
        // Out-of-range lengths are pulled inside 1..kMaxDataPts, so a length of 0 gives a one-row
        // ring.
        return std::clamp(length, 1, kMaxDataPts);
    }

    double mean(const std::vector<double>& v)
    {
        return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    }

} // namespace

SampleRings::SampleRings(int length)
    : length_(clamp_length(length)),
      columns_(ColumnCount, std::vector<double>(static_cast<size_t>(length_), 0.0))
{ }

int SampleRings::append(double v, double i, double p, double r, double t)
{
    int slot;
    // While the ring is filling, the row goes after the last valid one. Once full, it overwrites
    // the oldest slot at head_ and head_ moves on: with length 3, the fourth append lands in slot
    // 0 and row 0 becomes slot 1.
    if (size_ < length_) {
        slot = physical(size_);
        ++size_;
    } else {
        slot = head_;
        head_ = head_ + 1 == length_ ? 0 : head_ + 1;
    }
    const double row[ColumnCount] = { v, i, p, r, t, 0.0, 0.0, 0.0, 0.0, 0.0 };
    for (int c = 0; c < ColumnCount; ++c)
        columns_[c][slot] = row[c];
    ++total_;
    return size_ - 1;
}

void SampleRings::copy(Column c, int first, int count, std::vector<double>& out) const
{
    first = std::clamp(first, 0, size_);
    count = std::clamp(count, 0, size_ - first);
    const auto& col = columns_[c];
    const int start = physical(first);
    // The copy is split at the physical end. For example, length 5, head_ 3, first 0 and count 4
    // give start 3 and run 2, so slots 3 and 4 are copied, then slots 0 and 1.
    const int run = std::min(count, length_ - start);
    out.insert(out.end(), col.begin() + start, col.begin() + start + run);
    out.insert(out.end(), col.begin(), col.begin() + (count - run));
}

std::vector<double> SampleRings::column(Column c) const
{
    std::vector<double> out;
    out.reserve(static_cast<size_t>(size_));
    copy(c, 0, size_, out);
    return out;
}

RealtimeData::State::State(int length, double now_s)
    : start_time(now_s), eng_start_time(now_s), rings(length)
{ }

RealtimeData::RealtimeData(int length, double now_s) : state_(length, now_s) { }

RealtimeData::Hold::Hold(const RealtimeData& d) : d_(d)
{
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread can have stored its own id, so a relaxed look is enough.
    if (d_.holder_.load(std::memory_order_relaxed) == self)
        throw std::logic_error("RealtimeData: sync_lock taken twice on one path");
    d_.sync_lock.lock();
    // The id is stored after locking and cleared before unlocking, so holder_ names a thread only
    // while that thread holds sync_lock.
    d_.holder_.store(self, std::memory_order_relaxed);
}

RealtimeData::Hold::~Hold()
{
    d_.holder_.store(std::thread::id(), std::memory_order_relaxed);
    d_.sync_lock.unlock();
}

RealtimeData::Appended RealtimeData::append_sample(
    double v, double i, double timestamp, double open_r, bool rebase_energy)
{
    Hold hold(*this);
    State& s = state_;
    s.voltage_tmp.push_back(v);
    s.current_tmp.push_back(i);
    // Bytes that arrived before the time origin was set (during the connect pauses) count at
    // the origin, so no interval is ever negative.
    timestamp = std::max(timestamp, s.last_time);
    // When rebasing, last_time is moved to the stamp first, so dt is 0 and a link gap books no
    // energy.
    if (rebase_energy)
        s.last_time = timestamp;
    // book_sample still sees the previous stamp in s.last_time, which is what makes the stored
    // time the previous sample's; last_time advances only afterwards.
    const SampleBooking b = book_sample(v, i, timestamp, s.start_time, s.last_time, open_r);
    s.last_time = timestamp;
    s.energy += b.energy_j;
    s.rings.append(v, i, b.power_w, b.resistance_ohm, b.stored_time);
    return { appended_++, timestamp, b.energy_j };
}

bool RealtimeData::write_temperatures(std::uint64_t sample, const FrameTemperatureValues& t)
{
    Hold hold(*this);
    SampleRings& rings = state_.rings;
    // The rings hold the newest size() samples. With appended_ 1000 and 600 rows, numbers 400..999
    // are present and sample 450 is row 50. After a clear, oldest equals appended_, so every
    // earlier number is refused.
    const std::uint64_t oldest = appended_ - static_cast<std::uint64_t>(rings.size());
    if (sample < oldest || sample >= appended_)
        return false;
    const int row = static_cast<int>(sample - oldest);
    rings.set(SampleRings::CoreTemp, row, t.core);
    rings.set(SampleRings::EloadTemp, row, t.eload);
    rings.set(SampleRings::ExtProbeTemp, row, t.ext_probe);
    rings.set(SampleRings::BridgeTemp, row, t.bridge);
    rings.set(SampleRings::CoilTemp, row, t.coil);
    return true;
}

std::optional<RealtimeData::Readout> RealtimeData::take_readout()
{
    Hold hold(*this);
    State& s = state_;
    if (s.voltage_tmp.empty() || s.current_tmp.empty())
        return std::nullopt;
    Readout r;
    r.vavg = mean(s.voltage_tmp);
    r.iavg = mean(s.current_tmp);
    s.voltage_tmp.clear();
    s.current_tmp.clear();
    r.energy_j = s.energy;
    const double span = s.last_time - s.eng_start_time;
    // Energy over elapsed time: 12 J over 4 s gives 3 W. No value is set when last_time has not
    // passed eng_start_time, for example right after reset_energy.
    if (span > 0)
        r.avg_power_w = s.energy / span;
    return r;
}

void RealtimeData::reset_energy(double now_s)
{
    Hold hold(*this);
    state_.energy = 0.0;
    state_.eng_start_time = now_s;
}

void RealtimeData::restart_timing(double now_s)
{
    Hold hold(*this);
    state_.start_time = now_s;
    state_.eng_start_time = now_s;
    state_.last_time = now_s;
    state_.energy = 0.0;
    ++epoch_;
}

void SampleRings::reset()
{
    for (auto& column : columns_)
        std::fill(column.begin(), column.end(), 0.0);
    head_ = 0;
    size_ = 0;
    total_ = 0;
}

void RealtimeData::clear(int new_length, double now_s)
{
    std::optional<SampleRings> fresh;
    // The length is compared after clamping, so asking for 0 while the length is 1 builds no new
    // rings.
    if (clamp_length(new_length) != data_length())
        fresh.emplace(new_length); // may throw: the old rings stay as they were
    Hold hold(*this);
    // At the same length the rings are emptied where they are, so a clear (every connect makes
    // one) never holds two sets of rings at once.
    if (fresh && fresh->length() != state_.rings.length())
        state_.rings = std::move(*fresh);
    else
        state_.rings.reset();
    state_.start_time = now_s;
    state_.last_time = now_s;
    ++epoch_;
}

int RealtimeData::update_count() const
{
    Hold hold(*this);
    return state_.update_count();
}

int RealtimeData::data_length() const
{
    Hold hold(*this);
    return state_.data_length();
}

std::uint64_t RealtimeData::samples_appended() const
{
    Hold hold(*this);
    return appended_;
}

RealtimeData::NewestRows RealtimeData::newest_rows(const std::optional<FeedMark>& since,
    int at_least, std::optional<SampleRings::Column> c1,
    std::optional<SampleRings::Column> c2) const
{
    Hold hold(*this);
    const SampleRings& rings = state_.rings;
    NewestRows out;
    out.rows = rings.size();
    // A mark from another epoch, or one ahead of appended_, is treated as unknown and every row is
    // sent again.
    out.rebuild = !since || since->epoch != epoch_ || since->appended > appended_;
    out.fresh = out.rebuild
        ? out.rows
        : static_cast<int>(std::min<std::uint64_t>(appended_ - since->appended, out.rows));
    // With rows 100, fresh 3 and at_least 10, the newest 10 rows (90..99) are copied.
    const int count = std::max(out.fresh, std::clamp(at_least, 0, out.rows));
    const int first = out.rows - count;
    auto take = [&](SampleRings::Column c, std::vector<double>& v) {
        v.reserve(static_cast<size_t>(count));
        rings.copy(c, first, count, v);
    };
    take(SampleRings::Time, out.times);
    if (c1)
        take(*c1, out.values1);
    if (c2)
        take(*c2, out.values2);
    out.mark = FeedMark { epoch_, appended_ };
    return out;
}

RealtimeData::ThinnedRows RealtimeData::thinned_rows(int max_points) const
{
    Hold hold(*this);
    const SampleRings& rings = state_.rings;
    ThinnedRows out;
    out.rows = rings.size();
    // Integer division sets the step: 1050 rows at 500 points gives step 2 and 525 points. A
    // max_points of 0 counts as 1, so 1000 rows give step 1000 and one point.
    const int step = std::max(1, out.rows / std::max(1, max_points));
    const size_t count = static_cast<size_t>((out.rows + step - 1) / step);
    out.times.reserve(count);
    out.voltages.reserve(count);
    out.currents.reserve(count);
    for (int row = 0; row < out.rows; row += step) {
        out.times.push_back(rings.at(SampleRings::Time, row));
        out.voltages.push_back(rings.at(SampleRings::Voltage, row));
        out.currents.push_back(rings.at(SampleRings::Current, row));
    }
    return out;
}

SampleBooking book_sample(
    double v, double i, double timestamp, double start_time, double last_time, double open_r)
{
    const double t = timestamp - start_time;
    const double dt = timestamp - last_time;
    SampleBooking b;
    // This equals last_time - start_time. With start 100, last 104 and stamp 105, it stores 4 and
    // books V*I*1 J.
    b.stored_time = t - dt;
    b.energy_j = v * i * dt;
    b.power_w = v * i;
    b.resistance_ohm = i == 0.0 ? open_r : v / i;
    return b;
}

} // namespace kvt
