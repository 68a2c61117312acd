// Logging facade over spdlog: seven levels (success is info with a SUCCESS tag), one named
// logger per library sharing the process-wide sinks, and a throttle for high-rate paths.
// Thread-safe: loggers may be used from any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <spdlog/spdlog.h>
#include <string>

/// Lets QString and QByteArray (shown as text) stand as fmt arguments.
template <> struct fmt::formatter<QString> : fmt::formatter<fmt::string_view>
{
    template <typename Ctx> auto format(const QString& s, Ctx& ctx) const
    {
        const QByteArray utf8 = s.toUtf8();
        return fmt::formatter<fmt::string_view>::format(
            fmt::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), ctx);
    }
};

namespace kvt::files {
struct WriteError;
} // namespace kvt::files

namespace kvt::log {

enum class Level { trace, debug, info, success, warning, error, critical };

/// A named logger ("kvt.controller", ...). Cheap to copy; all share the global sinks.
class Logger
{
public:
    explicit Logger(const std::string& name);

    template <typename... Args> void trace(fmt::format_string<Args...> f, Args&&... a) const
    {
        logger_->trace(f, std::forward<Args>(a)...);
    }

    template <typename... Args> void debug(fmt::format_string<Args...> f, Args&&... a) const
    {
        logger_->debug(f, std::forward<Args>(a)...);
    }

    template <typename... Args> void info(fmt::format_string<Args...> f, Args&&... a) const
    {
        logger_->info(f, std::forward<Args>(a)...);
    }

    template <typename... Args> void success(fmt::format_string<Args...> f, Args&&... a) const
    {
        if (logger_->should_log(spdlog::level::info))
            logger_->info("SUCCESS | {}", fmt::format(f, std::forward<Args>(a)...));
    }

    template <typename... Args> void warning(fmt::format_string<Args...> f, Args&&... a) const
    {
        logger_->warn(f, std::forward<Args>(a)...);
    }

    template <typename... Args> void error(fmt::format_string<Args...> f, Args&&... a) const
    {
        logger_->error(f, std::forward<Args>(a)...);
    }

    template <typename... Args> void critical(fmt::format_string<Args...> f, Args&&... a) const
    {
        logger_->critical(f, std::forward<Args>(a)...);
    }

    /// Writes an already formatted text at a level chosen at run time.
    void write(Level level, const QString& text) const;
    bool enabled(Level level) const;

private:
    std::shared_ptr<spdlog::logger> logger_;
};

/// Console threshold (default info). Applies to every logger, existing and future.
void set_console_level(Level level);

/// Size of one debug log file before it is rotated, and how many earlier files are kept
/// ("KVT.1.log" the newest): at most 4 x 5 MiB on disk, hours of a debug session at line rate.
constexpr std::size_t kLogFileMaxBytes = 5 * 1024 * 1024;
constexpr std::size_t kLogFilesKept = 3;

/// Appends every line at or above `level` to `path` as well (the debug log file). When the file
/// reaches `max_bytes` it becomes "<stem>.1<ext>" (the older ones move up, the oldest of
/// `files_kept` goes) and a new `path` is begun; a rotation that cannot rename keeps the file
/// whole and goes on in it. A line the disk refuses is left out whole, and the file says how
/// many were lost once it takes lines again. Returns false and leaves logging unchanged when
/// the file cannot be opened (`error`, when given, says why).
bool add_file_sink(const std::string& path, Level level, std::size_t max_bytes = kLogFileMaxBytes,
    std::size_t files_kept = kLogFilesKept, kvt::files::WriteError* error = nullptr);
/// Detaches every file sink (tests, and shutdown before the log folder goes away).
void remove_file_sinks();

/// Keeps log lines in memory as well, for tests that check what was logged.
void capture_start();
/// Returns the lines captured since capture_start() (formatted "level|logger|text") and stops.
std::vector<std::string> capture_stop();

/// For call counters numbered from 1: the first `first` calls, then calls 1, every+1,
/// 2*every+1 ... ("#1, #101, #201" for every = 100).
inline bool is_counted_call(std::uint64_t n, std::uint64_t every, std::uint64_t first = 1)
{
    return n <= first || (every > 0 && (n - 1) % every == 0);
}

/// "The first N calls, then every Mth": true when this call should be logged.
/// Lock-free; calls are counted from 1.
class Throttle
{
public:
    explicit Throttle(std::uint64_t every, std::uint64_t first = 1) : every_(every), first_(first)
    { }

    bool should_log()
    {
        const std::uint64_t n = ++count_;
        return n <= first_ || (every_ > 0 && n % every_ == 0);
    }

    std::uint64_t count() const { return count_.load(); }

private:
    std::atomic<std::uint64_t> count_ { 0 };
    std::uint64_t every_;
    std::uint64_t first_;
};

/// The lines of one kind on a path that can run thousands of times a second: the calls a
/// Throttle picks (the first `first`, then every `every`th), and of those after the first at
/// most `per_second` in one second of the caller's clock, so a noisy input cannot flood the
/// log. The calls that limit leaves out are counted; the caller says how many in the next line
/// it writes (left_out()). One thread.
class LineLimit
{
public:
    static constexpr int kDefaultPerSecond = 10;

    explicit LineLimit(
        std::uint64_t every, std::uint64_t first = 1, int per_second = kDefaultPerSecond)
        : every_(every), first_(first), per_second_(per_second)
    { }

    /// Whether the call at `now_s` (seconds on any monotonic clock) writes its lines. When it
    /// does, left_out() is what the per-second limit left out since the last one written.
    bool should_log(double now_s)
    {
        const std::uint64_t n = ++count_;
        if (!(n <= first_ || (every_ > 0 && n % every_ == 0)))
            return false;
        if (n <= first_) {
            take_note();
            return true;
        }
        if (!(now_s - window_start_ < 1.0)) {
            window_start_ = now_s;
            in_window_ = 0;
        }
        if (in_window_ >= per_second_) {
            ++dropped_;
            return false;
        }
        ++in_window_;
        take_note();
        return true;
    }

    std::uint64_t left_out() const { return noted_; }

    std::uint64_t count() const { return count_; }

private:
    void take_note()
    {
        noted_ = dropped_;
        dropped_ = 0;
    }

    std::uint64_t count_ = 0;
    std::uint64_t every_;
    std::uint64_t first_;
    int per_second_;
    double window_start_ = -1e300;
    int in_window_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t noted_ = 0;
};

} // namespace kvt::log
