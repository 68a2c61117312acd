/*
 * Implements the ring store and the per-sample arithmetic. SampleRings fills its ten equal columns
 * up to length, then overwrites the oldest row and advances head_, and every row index goes
 * through physical(). clear builds fresh rings before swapping them in. book_sample derives one
 * sample's bookings from its stamp and the previous one.
 */
#include "realtime_data.h"

#include "data_limits.h"

#include <algorithm>

namespace kvt {

namespace {

    int clamp_length(int length)
    {
        return std::clamp(length, 1, kMaxDataPts);
    }

} // namespace

SampleRings::SampleRings(int length)
    : length_(clamp_length(length)),
      columns_(ColumnCount, std::vector<double>(static_cast<size_t>(length_), 0.0))
{ }

int SampleRings::append(double v, double i, double p, double r, double t)
{
    int slot;
    if (size_ < length_) {
        slot = physical(size_);
        ++size_;
    } else {
        slot = head_;
        // When full, the oldest slot takes the row and head_ moves past it: at length 3, a write
        // into slot 0 makes slot 1 row 0.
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
    // A wrapped span is copied in two runs: at length 5 and head 3, rows 0..3 take slots 3 and 4,
    // then slots 0 and 1.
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

RealtimeData::RealtimeData(int length, double now_s)
    : start_time(now_s), eng_start_time(now_s), rings(length), data_length(rings.length())
{ }

void RealtimeData::clear(int new_length, double now_s)
{
    SampleRings fresh(new_length); // may throw: the old rings stay as they were
    rings = std::move(fresh);
    data_length = rings.length();
    start_time = now_s;
    last_time = now_s;
}

SampleBooking book_sample(
    double v, double i, double timestamp, double start_time, double last_time, double open_r)
{
    const double t = timestamp - start_time;
    const double dt = timestamp - last_time;
    SampleBooking b;
    // This equals last_time - start_time, the previous stamp's offset.
    b.stored_time = t - dt;
    b.energy_j = v * i * dt;
    b.power_w = v * i;
    b.resistance_ohm = i == 0.0 ? open_r : v / i;
    return b;
}

} // namespace kvt
