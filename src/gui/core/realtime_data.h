// The live-data store: ten rings of samples (five electrical, five temperatures) that share
// one write position, the pending readout lists and the energy integral, all under sync_lock,
// which only the store's own operations take. GUI thread in practice; any thread may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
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

    /// Rows appended since the rings were made (a clear makes new ones); row i is the
    /// (total() - size() + i)-th of them. Not the store's sample number, which a clear keeps.
    std::uint64_t total() const { return total_; }

    double at(Column c, int row) const { return columns_[c][physical(row)]; }

    void set(Column c, int row, double v) { columns_[c][physical(row)] = v; }

    /// Appends a row (temperatures 0 until their writer fills them); returns its row index.
    int append(double v, double i, double p, double r, double t);
    /// Empty again, as if made anew at the same length (all entries 0).
    void reset();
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

/// The five temperatures of one live frame, °C as received.
struct FrameTemperatureValues
{
    double core = 0.0;
    double eload = 0.0;
    double ext_probe = 0.0;
    double bridge = 0.0;
    double coil = 0.0;
};

/// The store the main window keeps as `data`. Every operation takes sync_lock once and gives it
/// back before it returns, so callers never lock; read() alone runs caller code under the lock.
class RealtimeData
{
public:
    /// Everything sync_lock guards. The rings' columns are the stored series: voltages,
    /// currents, powers, resistances, times, and the temperature rings core_temps, eload_temps,
    /// ext_probe_temps, bridge_temps and coil_temps.
    struct State
    {
        State(int length, double now_s);

        double start_time; ///< time origin of the stored times (monotonic s)
        double eng_start_time; ///< start of the energy integral
        double last_time = 0.0; ///< stamp of the latest sample
        std::vector<double> voltage_tmp; ///< samples since the last readout refresh
        std::vector<double> current_tmp;
        double energy = 0.0; ///< J since eng_start_time
        SampleRings rings;

        /// Valid rows at the front of every ring, oldest first.
        int update_count() const { return rings.size(); }

        int data_length() const { return rings.length(); }
    };

    /// `data_length` is clamped to the shared buffer cap; `now_s` is the time origin.
    explicit RealtimeData(int data_length, double now_s = 0.0);

    /// A plain, non-recursive lock, taken only inside this class. Public so that a test can see
    /// it is free; code that held it while calling an operation below would deadlock.
    mutable std::mutex sync_lock;

    // ---- writers ------------------------------------------------------------------------------

    struct Appended
    {
        std::uint64_t sample; ///< the sample's number (see samples_appended)
        double timestamp; ///< the stamp as booked (never before the previous one)
        double energy_j; ///< energy booked for it
    };

    /// One calibrated sample: into the pending readout lists, the energy integral and a new
    /// row of the rings (stored time = the previous sample's stamp - start_time). A stamp
    /// before the latest counts as the latest; `rebase_energy` books no time before it (the
    /// link was down). `open_r` is the resistance stored at zero current.
    Appended append_sample(double v, double i, double timestamp, double open_r, bool rebase_energy);

    /// Writes a frame's temperatures into the row of sample number `sample`. False (nothing
    /// written) when that row has left the rings or the rings were cleared since.
    bool write_temperatures(std::uint64_t sample, const FrameTemperatureValues& t);

    struct Readout
    {
        double vavg; ///< V, mean of the pending samples
        double iavg; ///< A
        double energy_j;
        std::optional<double> avg_power_w; ///< none while no time has passed since eng_start_time
    };

    /// The means of the pending samples, which are then dropped; none while either list is empty.
    std::optional<Readout> take_readout();

    /// Energy to 0 and its integral restarted at `now_s`.
    void reset_energy(double now_s);

    /// Acquisition starts at `now_s`: time origin, energy start and latest stamp; energy 0. The
    /// rings keep their rows.
    void restart_timing(double now_s);

    /// Empties all ten rings at `new_length` (clamped), building the new rings before the old
    /// ones are given up, and resets start_time and last_time to `now_s`; the energy and the
    /// pending lists stay. Throws std::bad_alloc with the old rings intact when memory runs out.
    void clear(int new_length, double now_s);

    // ---- readers ------------------------------------------------------------------------------

    int update_count() const;
    int data_length() const;
    /// Samples appended since the store was made, never reset: sample number k is the k-th
    /// (from 0), and a number outlives a clear without ever naming a newer sample.
    std::uint64_t samples_appended() const;

    /// Where a reader of newest_rows() has got to.
    struct FeedMark
    {
        std::uint64_t epoch = 0; ///< changes with every clear and new time origin
        std::uint64_t appended = 0;
    };

    struct NewestRows
    {
        bool rebuild = false; ///< no mark, or it is from before a clear or a new time origin
        int rows = 0; ///< valid rows in the store
        int fresh = 0; ///< rows appended since the mark (all rows on a rebuild)
        /// The newest max(fresh, min(at_least, rows)) rows, oldest first.
        std::vector<double> times;
        std::vector<double> values1;
        std::vector<double> values2;
        FeedMark mark; ///< for the next call
    };

    /// One consistent cut of the newest rows: those appended since `since`, and at least the
    /// newest `at_least`. values1/values2 hold columns `c1`/`c2` (empty when not asked for).
    NewestRows newest_rows(const std::optional<FeedMark>& since, int at_least,
        std::optional<SampleRings::Column> c1, std::optional<SampleRings::Column> c2) const;

    struct ThinnedRows
    {
        int rows = 0; ///< valid rows in the store
        std::vector<double> times;
        std::vector<double> voltages;
        std::vector<double> currents;
    };

    /// Every step-th row from the oldest (step = max(1, rows / max_points)), all from one cut.
    ThinnedRows thinned_rows(int max_points) const;

    /// Runs `f(const State&)` under sync_lock and returns its result; for readers that must see
    /// one cut while they work (the dump writes its file meanwhile). `f` must not use the store:
    /// a nested call throws std::logic_error rather than deadlocking.
    template <class F> decltype(auto) read(F&& f) const
    {
        Hold hold(*this);
        return std::forward<F>(f)(static_cast<const State&>(state_));
    }

private:
    /// sync_lock for one operation; a second take on the same thread is refused.
    class Hold
    {
    public:
        explicit Hold(const RealtimeData& d);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        const RealtimeData& d_;
    };

    State state_;
    std::uint64_t appended_ = 0; // samples since creation; the rings hold the newest size()
    std::uint64_t epoch_ = 0; // bumped by clear and restart_timing
    mutable std::atomic<std::thread::id> holder_ {}; // thread inside an operation, if any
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
