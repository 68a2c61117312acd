// The live-data store: ten rings of samples (five electrical, five temperatures) that share
// one write position, the pending readout lists and the energy integral, all under sync_lock.
// GUI thread in practice; every reader and writer still takes sync_lock, never twice on a path.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace kvt {

/// Ten columns of one fixed-length ring. Appending when full drops the oldest row in O(1);
/// row 0 is always the oldest valid one. Not locked: RealtimeData's sync_lock guards it.
class SampleRings
{
public:
    enum Column {
        Voltage,
        Current,
        Power,
        Resistance,
        Time,
        CoreTemp,
        EloadTemp,
        ExtProbeTemp,
        BridgeTemp,
        CoilTemp,
        ColumnCount
    };

    explicit SampleRings(int length);

    int length() const { return length_; }

    int size() const { return size_; }

    /// Rows ever appended since the last clear; row i is sample number total() - size() + i.
    std::uint64_t total() const { return total_; }

    double at(Column c, int row) const { return columns_[c][physical(row)]; }

    void set(Column c, int row, double v) { columns_[c][physical(row)] = v; }

    /// Appends a row (temperatures 0 until their writer fills them); returns its row index.
    int append(double v, double i, double p, double r, double t);
    /// Rows [first, first + count) of one column, oldest first, appended to `out`.
    void copy(Column c, int first, int count, std::vector<double>& out) const;
    std::vector<double> column(Column c) const;

private:
    int physical(int row) const
    {
        const int p = head_ + row;
        return p >= length_ ? p - length_ : p;
    }

    int length_;
    int head_ = 0; // physical index of row 0
    int size_ = 0;
    std::uint64_t total_ = 0;
    std::vector<std::vector<double>> columns_;
};

/// The store the main window keeps as `data`. Fields are public as the rest of the program
/// reads them by name; hold sync_lock for every access.
class RealtimeData
{
public:
    /// `data_length` is clamped to the shared buffer cap.
    explicit RealtimeData(int data_length, double now_s = 0.0);

    mutable std::mutex sync_lock; // guards every field below

    double start_time = 0.0;
    double eng_start_time = 0.0;
    double last_time = 0.0;
    std::vector<double> voltage_tmp;
    std::vector<double> current_tmp;
    double energy = 0.0;
    SampleRings rings;
    int data_length;

    /// Number of valid rows, oldest first (the rings' size).
    int update_count() const { return rings.size(); }

    /// Empties all ten rings at `new_length` (clamped), building the new rings before the old
    /// ones are given up, and resets start_time and last_time to `now_s`. Caller holds
    /// sync_lock. Throws std::bad_alloc with the old rings intact when memory runs out.
    void clear(int new_length, double now_s);
};

/// Energy, power and stored time of one sample, as the pipeline books it.
struct SampleBooking
{
    double stored_time; ///< time stored in the ring (previous sample's stamp - start_time)
    double energy_j; ///< V * I * dt
    double power_w;
    double resistance_ohm;
};

/// The pipeline's arithmetic for one sample; `open_r` is stored as resistance at zero current.
SampleBooking book_sample(
    double v, double i, double timestamp, double start_time, double last_time, double open_r);

} // namespace kvt
