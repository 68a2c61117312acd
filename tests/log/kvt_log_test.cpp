/*
 * Tests the logging library. Throttle picks which calls to log and counts every call, and
 * LineLimit adds a per-second cap on top of the Throttle's picks and counts what the cap dropped.
 * Logger writes lines that capture_start and capture_stop collect in the form "level|tag|text".
 * Console level and file sinks are global, so each test that changes them puts them back (level
 * info, sinks removed) before it ends.
 */
#include "kvt_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <optional>
#include <thread>

using kvt::log::Level;
using kvt::log::Logger;
using kvt::log::Throttle;

// The first `first` calls are always logged, then every call number that is a multiple of `every`.
// With every=5 and first=3 that is 1, 2, 3, then 5, 10 and so on. An every of 0 logs only the
// first calls. count() includes the calls that were skipped.
TEST(Throttle, LogsTheFirstCallsThenEveryNth)
{
    struct Case
    {
        std::uint64_t every, first;
        std::vector<std::uint64_t> logged; // call numbers within the first 25 calls
    };

    const Case cases[] = {
        { 10, 1, { 1, 10, 20 } },
        { 5, 3, { 1, 2, 3, 5, 10, 15, 20, 25 } },
        { 0, 2, { 1, 2 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "every=" << c.every << " first=" << c.first);
        Throttle t(c.every, c.first);
        std::vector<std::uint64_t> logged;
        for (std::uint64_t n = 1; n <= 25; ++n) {
            if (t.should_log())
                logged.push_back(n);
        }
        EXPECT_EQ(logged, c.logged);
        EXPECT_EQ(t.count(), 25u);
    }
}

// Four threads of 25000 calls make 100000 in all. Exactly 101 logged calls shows that no pick is
// lost or doubled under contention.
TEST(Throttle, CountsEveryCallAcrossThreads)
{
    Throttle t(1000);
    std::atomic<int> logged { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 25000; ++k)
                logged += t.should_log() ? 1 : 0;
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(t.count(), 100000u);
    EXPECT_EQ(logged.load(), 1 + 100); // the first, then 1000, 2000, ... 100000
}

// A line kind that thousands of calls a second reach: the Throttle's pick, at most so many a
// second past the first calls, and the next line written learns how many were left out.
TEST(LineLimit, CapsEachSecondAndCountsWhatItLeftOut)
{
    struct Step
    {
        // All calls of a step pass the same time, in seconds.
        double at_s;
        int calls;
        int written; // of these calls
        std::uint64_t left_out_at_first_written; // what the first written one reports
    };

    struct Case
    {
        const char* name;
        std::uint64_t every, first;
        int per_second;
        std::vector<Step> steps;
    };

    // In the first case (cap 2, first 3), 10 calls at 0.0 write 3 plus 2, or 5, leaving 5 out. At
    // 0.5 the same second is used up, leaving 10 more out. At 1.0 one line is written and reports
    // 15. At 1.2 the next line reports 0, because the count starts over once reported. In the
    // second case the Throttle picks calls 1, 10, …, 100 (11 picks), of which 3 are written, so
    // 2.0 reports 8. Calls the Throttle skipped are never counted as left out.
    const Case cases[] = {
        { "FirstCallsAlwaysThenTheCap", 1, 3, 2,
            { { 0.0, 10, 5, 0 }, { 0.5, 10, 0, 0 }, { 1.0, 1, 1, 15 }, { 1.2, 1, 1, 0 } } },
        { "ThrottleThenCap", 10, 1, 2, { { 0.0, 100, 3, 0 }, { 2.0, 100, 2, 8 } } },
        { "QuietSecondsLeaveNothingOut", 1, 1, 5, { { 0.0, 3, 3, 0 }, { 1.0, 3, 3, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvt::log::LineLimit limit(c.every, c.first, c.per_second);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(testing::Message() << "at " << step.at_s << " s");
            int written = 0;
            std::optional<std::uint64_t> reported;
            for (int k = 0; k < step.calls; ++k) {
                if (limit.should_log(step.at_s)) {
                    ++written;
                    // Only the first written call of a step reads left_out, because the report
                    // belongs to that line.
                    if (!reported)
                        reported = limit.left_out();
                }
            }
            EXPECT_EQ(written, step.written);
            if (step.written > 0) {
                EXPECT_EQ(reported.value_or(99), step.left_out_at_first_written);
            }
        }
    }
}

// success logs at info level with a "SUCCESS | " prefix. Arguments fill the {} slots, and a
// QString comes out as UTF-8. write takes the level directly.
TEST(Logger, SuccessIsInfoWithATagAndQStringsFormat)
{
    Logger log("kvt.test");
    kvt::log::capture_start();
    log.success("flashed {} bytes to {}", 42, QString::fromUtf8("端口"));
    log.warning("plain");
    log.trace("fine detail");
    log.write(Level::error, QStringLiteral("from text"));
    const auto lines = kvt::log::capture_stop();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "info|kvt.test|SUCCESS | flashed 42 bytes to 端口");
    EXPECT_EQ(lines[1], "warning|kvt.test|plain");
    EXPECT_EQ(lines[2], "trace|kvt.test|fine detail");
    EXPECT_EQ(lines[3], "error|kvt.test|from text");
}

// enabled follows the global console level. The level is set back to info at the end, so later
// tests are not affected.
TEST(Logger, DisabledLevelsAreFilteredWithoutASinkWantingThem)
{
    Logger log("kvt.test.levels");
    kvt::log::set_console_level(Level::info);
    EXPECT_FALSE(log.enabled(Level::debug));
    EXPECT_TRUE(log.enabled(Level::warning));
    kvt::log::set_console_level(Level::debug);
    EXPECT_TRUE(log.enabled(Level::debug));
    kvt::log::set_console_level(Level::info);
}

// A file sink appends to what the file already holds. A trace-level sink receives trace lines, and
// nothing reaches it after remove_file_sinks.
TEST(Logger, FileSinkAppendsTraceLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("KVT.log");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier run\n");
    }
    ASSERT_TRUE(kvt::log::add_file_sink(path.toStdString(), Level::trace));
    Logger log("kvt.test.file");
    log.trace("trace line");
    log.success("done");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.startsWith("earlier run\n"));
    EXPECT_TRUE(text.contains("trace line"));
    EXPECT_TRUE(text.contains("SUCCESS | done"));
    kvt::log::remove_file_sinks();
    log.info("after removal");
    // f is still open from the first read, so seeking to 0 rereads the whole file.
    f.seek(0);
    EXPECT_FALSE(QString::fromUtf8(f.readAll()).contains("after removal"));

    // A parent that is a file cannot hold the log.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path's parent is a regular file, so adding the sink fails and returns false.
    EXPECT_FALSE(
        kvt::log::add_file_sink(dir.filePath("blocker/KVT.log").toStdString(), Level::trace));
}

// The size limit is 16 KiB and two rotated files are kept. After about 250 KB only KVT.log,
// KVT.1.log and KVT.2.log remain, each non-empty and within the limit, and the newest holds the
// last line. The rotation number goes before the extension.
TEST(Logger, FileSinkRotatesAtItsSizeAndKeepsAFewFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("KVT.log");
    constexpr std::size_t kMax = 16 * 1024;
    ASSERT_TRUE(kvt::log::add_file_sink(path.toStdString(), Level::trace, kMax, 2));
    Logger log("kvt.test.rotate");
    const std::string filler(200, 'x');
    for (int k = 0; k < 1000; ++k) // about 250 KB of lines: many times the size
        log.debug("line {} {}", k, filler);
    kvt::log::remove_file_sinks();

    QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList { "KVT.1.log", "KVT.2.log", "KVT.log" }));
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_LE(QFileInfo(dir.filePath(name)).size(), static_cast<qint64>(kMax));
        EXPECT_GT(QFileInfo(dir.filePath(name)).size(), 0);
    }
    QFile newest(path);
    ASSERT_TRUE(newest.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(newest.readAll()).contains("line 999 "));
}

TEST(Logger, LogFileLimitsAreAFewFilesOfAFewMegabytes)
{
    // The default limits are 5 MiB per file and three files.
    EXPECT_EQ(kvt::log::kLogFileMaxBytes, 5u * 1024 * 1024);
    EXPECT_EQ(kvt::log::kLogFilesKept, 3u);
}
