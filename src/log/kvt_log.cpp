/*
 * Routes every named spdlog logger through one shared distributing sink. That sink holds a colored
 * stderr console sink, any number of size-rotated log file sinks and an optional in-memory capture
 * sink. Each logger's level is kept at the lowest level of all attached sinks, so a call that no
 * sink wants is dropped before formatting, while each sink still filters to its own level. Every
 * change to the sink set re-applies that level under one mutex. File lines go through
 * files::AppendFile, so a refused line is cut back whole and the losses are named in the file
 * later.
 */
#include "kvt_log.h"

#include "file_write.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <vector>

namespace kvt::log {

namespace {

    // success has no spdlog level of its own and maps to info. The return after the switch is
    // reached only by a value outside the enum.
    spdlog::level::level_enum to_spd(Level level)
    {
        switch (level) {
        case Level::trace:
            return spdlog::level::trace;
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
        case Level::success:
            return spdlog::level::info;
        case Level::warning:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
        case Level::critical:
            return spdlog::level::critical;
        }
        return spdlog::level::info;
    }

    // The log file, rotated by size. Unlike spdlog's rotating sink, a rotation that cannot
    // rename keeps the current file (spdlog empties it) and tries again one file's size later,
    // and a line the disk refuses is cut off again (no half line); the lines lost are counted
    // and named in the file once it takes lines again.
    class RotatingFileSink : public spdlog::sinks::base_sink<std::mutex>
    {
    public:
        // max_bytes is raised to at least 1 so the rotation threshold is never zero. With
        // files_kept 0, a full file is deleted instead of renamed.
        RotatingFileSink(QString path, std::size_t max_bytes, std::size_t files_kept)
            : path_(std::move(path)), max_bytes_(std::max<std::size_t>(max_bytes, 1)),
              files_kept_(files_kept)
        { }

        files::WriteError open()
        {
            const files::WriteError e = file_.open(path_, true);
            // The first rotation comes once the file passes max_bytes, counting lines left by
            // earlier runs.
            next_rotation_ = qint64(max_bytes_);
            return e;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            const QByteArray line(formatted.data(), int(formatted.size()));
            // A line that would push the file past next_rotation_ rotates first, unless the file
            // is empty. This way a line longer than max_bytes still lands in a fresh file instead
            // of rotating on every line. Example: max 100, size 90 and a line of 20 rotates; size
            // 0 and a line of 150 is written as is.
            if (file_.size() > 0 && file_.size() + line.size() > next_rotation_)
                rotate();
            // The file is left closed after a rotation whose reopen failed, so each new line tries
            // to open it again.
            if (!file_.is_open()) {
                const files::WriteError e = file_.open(path_, true);
                if (e.failed()) {
                    lost(e);
                    return;
                }
            }
            // The count of lost lines is written before the new line. If even that note is
            // refused, the current line counts as lost too and the count keeps growing.
            if (lost_lines_ > 0) {
                const QByteArray note =
                    QStringLiteral("%1 log line(s) could not be written to %2: %3\n")
                        .arg(lost_lines_)
                        .arg(path_, lost_error_.log_text())
                        .toUtf8();
                if (file_.append(note).failed()) {
                    ++lost_lines_;
                    return;
                }
                lost_lines_ = 0;
            }
            const files::WriteError e = file_.append(line);
            if (e.failed())
                lost(e);
        }

        void flush_() override { } // every line is a write of its own

    private:
        // Index 0 is the live file; other indexes go before the last suffix. Example: logs/KVT.log
        // with index 2 gives logs/KVT.2.log, and logs/KVT gives logs/KVT.2.
        QString name(std::size_t index) const
        {
            if (index == 0)
                return path_;
            const QFileInfo info(path_);
            const QString suffix = info.suffix();
            const QString stem = info.path() + QLatin1Char('/') + info.completeBaseName();
            return suffix.isEmpty() ? QStringLiteral("%1.%2").arg(stem).arg(index)
                                    : QStringLiteral("%1.%2.%3").arg(stem).arg(index).arg(suffix);
        }

        void rotate()
        {
            file_.close();
            files::WriteError refused;
            // Each rename replaces the next older file, the oldest going first.
            for (std::size_t i = files_kept_; i > 0 && !refused.failed(); --i) {
                // Example with files_kept 3: KVT.2 goes over KVT.3, then KVT.1 over KVT.2, then
                // KVT.log over KVT.1. The first refused rename stops the loop, so no newer file
                // overwrites one that was not moved on.
                const QString from = name(i - 1);
                if (QFileInfo::exists(from))
                    refused = files::rename_over(from, name(i));
            }
            // With no earlier files kept, the full file is removed instead. A failed removal is
            // reported as EACCES, whatever the real cause.
            if (files_kept_ == 0 && !QFile::remove(path_))
                refused = files::error_of(EACCES, path_);
            // If the live file cannot be reopened, the method returns with it closed, and sink_it_
            // retries the open on the next line.
            if (file_.open(path_, true).failed())
                return;
            if (!refused.failed()) {
                next_rotation_ = qint64(max_bytes_);
                return;
            }
            // The file stays and grows; one file's size on, the rotation is tried again.
            next_rotation_ = file_.size() + qint64(max_bytes_);
            const QByteArray note =
                QStringLiteral("The log is not rotated (%1: %2); it goes on in %3\n")
                    .arg(refused.path, refused.log_text(), path_)
                    .toUtf8();
            [[maybe_unused]] const auto e = file_.append(note);
        }

        // Only the first loss since the last note keeps its error and prints to stderr, so a full
        // disk prints one message, not one per line.
        void lost(const files::WriteError& e)
        {
            if (lost_lines_++ == 0) {
                lost_error_ = e;
                std::fprintf(stderr, "Cannot write the log file %s: %s\n",
                    QFile::encodeName(path_).constData(), e.log_text().toUtf8().constData());
            }
        }

        const QString path_;
        const std::size_t max_bytes_;
        const std::size_t files_kept_;
        files::AppendFile file_;
        qint64 next_rotation_ = 0;
        std::uint64_t lost_lines_ = 0;
        files::WriteError lost_error_;
    };

    // The sink set every logger writes to; built on first use, never in a static initialiser.
    struct Sinks
    {
        std::shared_ptr<spdlog::sinks::dist_sink_mt> dist =
            std::make_shared<spdlog::sinks::dist_sink_mt>();
        std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> console =
            std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> capture;
        std::vector<std::shared_ptr<spdlog::sinks::sink>> files;
        std::mutex mutex; // guards capture and the loggers' levels as sinks come and go

        Sinks()
        {
            console->set_level(spdlog::level::info);
            console->set_pattern("%Y-%m-%d %H:%M:%S.%e | %^%-8l%$ | %n | %v");
            dist->add_sink(console);
        }
    };

    Sinks& sinks()
    {
        static Sinks* s = new Sinks; // deliberately leaked: loggers may run during exit
        return *s;
    }

    // The lowest level any sink wants; loggers filter at that level so disabled calls cost nothing.
    spdlog::level::level_enum lowest_sink_level()
    {
        // Starts at off, the highest level, and lowers it to each attached sink's level.
        auto lowest = spdlog::level::off;
        for (const auto& sink : sinks().dist->sinks())
            lowest = std::min(lowest, sink->level());
        return lowest;
    }

    // spdlog::apply_all reaches every registered logger, so a logger made earlier picks up a sink
    // added later. Every caller holds Sinks::mutex.
    void refresh_levels()
    {
        const auto lowest = lowest_sink_level();
        spdlog::apply_all(
            [lowest](const std::shared_ptr<spdlog::logger>& l) { l->set_level(lowest); });
    }

} // namespace

Logger::Logger(const std::string& name)
{
    auto& s = sinks();
    std::lock_guard<std::mutex> g(s.mutex);
    // A logger registered earlier under this name is shared, so every Logger built with one name
    // writes through one spdlog logger.
    logger_ = spdlog::get(name);
    if (!logger_) {
        logger_ = std::make_shared<spdlog::logger>(name, s.dist);
        logger_->set_level(lowest_sink_level());
        // Flushes after every message that passes, so lines reach each sink's output at once.
        logger_->flush_on(spdlog::level::trace);
        spdlog::register_logger(logger_);
    }
}

void Logger::write(Level level, const QString& text) const
{
    const QByteArray utf8 = text.toUtf8();
    // The UTF-8 bytes are passed as a ready message, not as a format string, so braces in the text
    // are written as they are.
    const fmt::string_view view(utf8.constData(), static_cast<size_t>(utf8.size()));
    // success is written at info with a SUCCESS tag; the level check skips building the line when
    // info is filtered out.
    if (level == Level::success) {
        if (logger_->should_log(spdlog::level::info))
            logger_->info("SUCCESS | {}", view);
        return;
    }
    logger_->log(to_spd(level), view);
}

bool Logger::enabled(Level level) const
{
    return logger_->should_log(to_spd(level));
}

void set_console_level(Level level)
{
    auto& s = sinks();
    std::lock_guard<std::mutex> g(s.mutex);
    s.console->set_level(to_spd(level));
    // Lowering the console level can lower every logger's level; raising it lets loggers filter
    // more, unless another sink still wants the lower levels.
    refresh_levels();
}

bool add_file_sink(const std::string& path, Level level, std::size_t max_bytes,
    std::size_t files_kept, files::WriteError* error)
{
    auto& s = sinks();
    std::lock_guard<std::mutex> g(s.mutex);
    // Appends to the file of earlier runs; rotates only once it is full.
    auto file =
        std::make_shared<RotatingFileSink>(QString::fromStdString(path), max_bytes, files_kept);
    // The file is opened before the sink is attached, so a failure leaves the sink set and every
    // logger's level unchanged.
    const files::WriteError e = file->open();
    if (e.failed()) {
        if (error)
            *error = e;
        return false;
    }
    file->set_level(to_spd(level));
    // Unlike the console pattern, this one has no %^ %$ color markers, so the file holds no
    // terminal color codes.
    file->set_pattern("%Y-%m-%d %H:%M:%S.%e | %-8l | %n | %v");
    s.dist->add_sink(file);
    // s.files remembers the file sinks so that remove_file_sinks takes exactly these out of dist.
    s.files.push_back(file);
    refresh_levels();
    return true;
}

void remove_file_sinks()
{
    auto& s = sinks();
    std::lock_guard<std::mutex> g(s.mutex);
    for (const auto& file : s.files)
        s.dist->remove_sink(file);
    s.files.clear();
    refresh_levels();
}

void capture_start()
{
    auto& s = sinks();
    std::lock_guard<std::mutex> g(s.mutex);
    // Starting again replaces a running capture and drops the lines it held.
    if (s.capture)
        s.dist->remove_sink(s.capture);
    // The ring buffer keeps only the last 100000 formatted lines; older ones are dropped.
    s.capture = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100000);
    // At trace level the capture pulls every logger down to trace through refresh_levels for as
    // long as it runs.
    s.capture->set_level(spdlog::level::trace);
    s.capture->set_pattern("%l|%n|%v");
    s.dist->add_sink(s.capture);
    refresh_levels();
}

std::vector<std::string> capture_stop()
{
    auto& s = sinks();
    std::lock_guard<std::mutex> g(s.mutex);
    if (!s.capture)
        return {};
    // The formatted lines end with the pattern's line end, which the loop below strips (trailing
    // CR and LF).
    auto lines = s.capture->last_formatted();
    s.dist->remove_sink(s.capture);
    s.capture.reset();
    refresh_levels();
    for (auto& line : lines) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
    }
    return lines;
}

} // namespace kvt::log
