#include "kvt_log.h"

#include <algorithm>
#include <mutex>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <vector>

namespace kvt::log {

namespace {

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
        auto lowest = spdlog::level::off;
        for (const auto& sink : sinks().dist->sinks())
            lowest = std::min(lowest, sink->level());
        return lowest;
    }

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
    logger_ = spdlog::get(name);
    if (!logger_) {
        logger_ = std::make_shared<spdlog::logger>(name, s.dist);
        logger_->set_level(lowest_sink_level());
        logger_->flush_on(spdlog::level::trace);
        spdlog::register_logger(logger_);
    }
}

void Logger::write(Level level, const QString& text) const
{
    const QByteArray utf8 = text.toUtf8();
    const fmt::string_view view(utf8.constData(), static_cast<size_t>(utf8.size()));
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
    refresh_levels();
}

bool add_file_sink(
    const std::string& path, Level level, std::size_t max_bytes, std::size_t files_kept)
{
    auto& s = sinks();
    std::lock_guard<std::mutex> g(s.mutex);
    try {
        // Appends to the file of earlier runs; rotates only once it is full.
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            path, std::max<std::size_t>(max_bytes, 1), files_kept, false);
        file->set_level(to_spd(level));
        file->set_pattern("%Y-%m-%d %H:%M:%S.%e | %-8l | %n | %v");
        s.dist->add_sink(file);
        s.files.push_back(file);
    } catch (const spdlog::spdlog_ex&) {
        return false;
    }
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
    if (s.capture)
        s.dist->remove_sink(s.capture);
    s.capture = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100000);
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
