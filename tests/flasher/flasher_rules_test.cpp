// The flasher's rules on their own: the timings' documented defaults, the progress rule, the
// step bases and the download adapters. No device: a flasher without a port object.
#include "auto_firmware_flasher.h"
#include "firmware_downloader.h"
#include "log_capture.h"
#include "qt_wait.h"
#include "ymodem.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace kvt {
namespace {

    // A timing field's name, its current value and the value it must keep. The name goes into
    // SCOPED_TRACE, so a failure says which field differs.
    struct Pin
    {
        const char* name;
        double value;
        double documented;
    };

    void expect_pins(const std::vector<Pin>& pins)
    {
        for (const Pin& p : pins) {
            SCOPED_TRACE(p.name);
            // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place. A default
            // written as the same literal therefore matches.
            EXPECT_DOUBLE_EQ(p.value, p.documented);
        }
    }

    TEST(FlasherTimings, DefaultsAreTheDocumentedValues)
    {
        // Default-constructed, so each field holds its member initialiser.
        const FlasherTimings t;
        // drain_passes is a count, not seconds. It is cast to double so it fits the same Pin form
        // as the other fields.
        expect_pins({
            { "flush_settle_s", t.flush_settle_s, 0.1 },
            { "transfer_timeout_s", t.transfer_timeout_s, 600.0 },
            { "guard_default_timeout_s", t.guard_default_timeout_s, 300.0 },
            { "entry_error_retry_wait_s", t.entry_error_retry_wait_s, 3.0 },
            { "reconnect_close_wait_s", t.reconnect_close_wait_s, 1.0 },
            { "reconnect_old_port_wait_s", t.reconnect_old_port_wait_s, 0.5 },
            { "cleanup_flush_wait_s", t.cleanup_flush_wait_s, 0.1 },
            { "cleanup_settle_s", t.cleanup_settle_s, 0.5 },
            { "existing_bootloader_wait_s", t.existing_bootloader_wait_s, 0.5 },
            { "existing_bootloader_wait2_s", t.existing_bootloader_wait2_s, 0.2 },
            { "command_retry_flush_wait_s", t.command_retry_flush_wait_s, 0.2 },
            { "bootloader_command_wait_s", t.bootloader_command_wait_s, 1.5 },
            { "detect_timeout_s", t.detect_timeout_s, 8.0 },
            // Looks close enough that a port up in the look where the tester's left is its own.
            { "detect_interval_s", t.detect_interval_s, 0.05 },
            { "detect_event_wait_s", t.detect_event_wait_s, 10.0 },
            { "connect_close_wait_s", t.connect_close_wait_s, 0.2 },
            { "connect_open_wait_s", t.connect_open_wait_s, 0.3 },
            { "port_read_timeout_s", t.port_read_timeout_s, 5.0 },
            { "port_write_timeout_s", t.port_write_timeout_s, 5.0 },
            { "connect_semaphore_wait_s", t.connect_semaphore_wait_s, 1.0 },
            { "connect_denied_wait_s", t.connect_denied_wait_s, 2.0 },
            { "connect_error_wait_s", t.connect_error_wait_s, 0.5 },
            { "connect_retry_wait_s", t.connect_retry_wait_s, 1.0 },
            { "drain_passes", static_cast<double>(t.drain_passes), 10 },
            { "drain_pass_wait_s", t.drain_pass_wait_s, 0.5 },
            { "drain_final_wait_s", t.drain_final_wait_s, 1.0 },
            { "direct_flush_settle_s", t.direct_flush_settle_s, 0.01 },
            { "direct_transfer_timeout_s", t.direct_transfer_timeout_s, 300.0 },
            { "readiness_flush_wait_s", t.readiness_flush_wait_s, 0.2 },
            { "readiness_command_wait_s", t.readiness_command_wait_s, 0.5 },
            { "readiness_window_s", t.readiness_window_s, 10.0 },
            { "readiness_poll_s", t.readiness_poll_s, 0.1 },
            { "fastboot_retry_flush_wait_s", t.fastboot_retry_flush_wait_s, 0.2 },
            { "fastboot_command_wait_s", t.fastboot_command_wait_s, 1.0 },
            { "fastboot_close_wait_s", t.fastboot_close_wait_s, 1.0 },
        });
    }

    TEST(YmodemTimings, DefaultsAreTheDocumentedValues)
    {
        // The Ymodem sender's default waits, checked in the same way.
        const YmodemTimings t;
        expect_pins({
            { "request_wait_s", t.request_wait_s, 15.0 },
            { "handshake_wait_s", t.handshake_wait_s, 30.0 },
            { "ack_wait_s", t.ack_wait_s, 5.0 },
            { "late_c_wait_s", t.late_c_wait_s, 10.0 },
            { "eot_nak_wait_s", t.eot_nak_wait_s, 2.0 },
            { "end_request_wait_s", t.end_request_wait_s, 2.0 },
            { "block_pause_s", t.block_pause_s, 0.002 },
            { "poll_read_timeout_s", t.poll_read_timeout_s, 0.1 },
        });
    }

    TEST(DownloadTimings, DefaultsAreTheDocumentedValues)
    {
        // The downloader's default connect, read and retry waits.
        const DownloadTimings t;
        expect_pins({
            { "connect_timeout_s", t.connect_timeout_s, 15.0 },
            { "read_timeout_s", t.read_timeout_s, 8.0 },
            { "retry_wait_s", t.retry_wait_s, 3.0 },
        });
    }

    // A flasher with nothing to flash, whose callbacks record what ui_daemon delivers.
    class FlasherReports : public ::testing::Test, protected test::EventLoopWaits
    {
    protected:
        // Also called again inside StepBasesFollowTheStepCount to rebuild the flasher after
        // finish() has destroyed it. Each callback appends under the mutex because delivery comes
        // from another thread.
        void SetUp() override
        {
            flasher = std::make_unique<AutoFirmwareFlasher>(nullptr, nullptr);
            flasher->set_progress_callback([this](int p) {
                std::lock_guard<std::mutex> g(mutex);
                progress.push_back(p);
            });
            flasher->set_status_callback([this](const QString& s) {
                std::lock_guard<std::mutex> g(mutex);
                statuses << s;
            });
        }

        // Ends the daemon, which delivers everything queued first.
        void finish() { flasher.reset(); }

        std::unique_ptr<AutoFirmwareFlasher> flasher;
        // Read by the test only after finish(). By then delivery has stopped.
        std::mutex mutex; // guards progress, statuses
        std::vector<int> progress;
        QStringList statuses;
    };

    TEST_F(FlasherReports, ProgressNeverFallsAndRepeatsOnlyListedValues)
    {
        struct Step
        {
            int value;
            bool passes;
        };

        const std::vector<Step> steps = {
            { 0, true },
            { 0, true }, // 0 may repeat
            { 3, true },
            { 3, false }, // 3 may not
            { 2, false }, // a fall
            { 10, true },
            { 10, true },
            { 15, true },
            { 15, false },
            { 20, true },
            { 20, true },
            { 44, true },
            { 44, false },
            { 90, true },
            { 90, true },
            { 95, true },
            { 95, true },
            { 96, true },
            { 96, false },
            { 50, false },
            { 100, true },
            { 100, true },
            { 99, false },
        };
        std::vector<int> expected;
        test::CapturedLog log;
        for (const Step& s : steps) {
            // Every value is offered. Only the rows marked to pass may reach the progress
            // callback, in the same order.
            flasher->_update_progress(s.value);
            if (s.passes)
                expected.push_back(s.value);
        }
        finish();
        EXPECT_EQ(progress, expected);
        // The warning shows the refused value first and the last value delivered second. For
        // example, the fall from 3 to 2 logs 2% -> 3%.
        EXPECT_EQ(log.count_exact("warning", "kvt.flasher", "阻止进度回滚: 2% -> 3%"), 1);
        EXPECT_EQ(log.count_exact("warning", "kvt.flasher", "阻止进度回滚: 50% -> 96%"), 1);
        // Nothing may follow 100 with a lower value: 99 after 100 is refused.
        EXPECT_EQ(log.count_exact("warning", "kvt.flasher", "阻止进度回滚: 99% -> 100%"), 1);
    }

    TEST_F(FlasherReports, StepBasesFollowTheStepCount)
    {
        struct Case
        {
            int total;
            std::vector<int> bases; // what steps 1..total pass, in order
        };

        // With five steps, the steps together pass only 10, 15 and 100; with four, only 5 and 10.
        // The other steps add no progress value.
        const std::vector<Case> cases = {
            { 5, { 10, 15, 100 } },
            { 4, { 5, 10 } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.total);
            // Rebuilds the flasher and its callbacks, because the previous pass ended with
            // finish().
            SetUp();
            flasher->total_steps = c.total;
            for (int n = 1; n <= c.total; ++n)
                flasher->_update_step(n, QStringLiteral("step %1").arg(n));
            EXPECT_EQ(flasher->current_step_num, c.total);
            EXPECT_EQ(flasher->current_step(), QStringLiteral("step %1").arg(c.total));
            finish();
            EXPECT_EQ(progress, c.bases);
            QStringList expected;
            for (int n = 1; n <= c.total; ++n)
                expected << QStringLiteral("[%1/%2] step %1").arg(n).arg(c.total);
            EXPECT_EQ(statuses, expected);
            progress.clear();
            statuses.clear();
        }
    }

    TEST_F(FlasherReports, DownloadAdapterScalesToTheFirstFifthAndPrefixesStatuses)
    {
        struct Case
        {
            int percent;
            std::optional<int> overall; // none: refused or skipped
        };

        // The download's percent is divided by 5, rounding down, to give overall progress. For
        // example, 49 gives 9 and 100 gives 20. 0 and 4 both give 0, and both pass because 0 may
        // repeat. 9 gives 1 a second time and 14 gives 2 a second time, and neither repeat is
        // allowed.
        const std::vector<Case> cases = {
            { 0, 0 },
            { 4, 0 },
            { 5, 1 },
            { 9, std::nullopt },
            { 10, 2 },
            { 14, std::nullopt },
            { 15, 3 },
            { 49, 9 },
            { 50, 10 },
            { 99, 19 },
            { 100, 20 },
        };
        std::vector<int> expected;
        for (const Case& c : cases) {
            flasher->_on_download_progress(c.percent);
            if (c.overall)
                expected.push_back(*c.overall);
        }
        // Download statuses are prefixed with step 1 of the five-step count.
        flasher->_on_download_status(QStringLiteral("开始下载固件..."));
        finish();
        EXPECT_EQ(progress, expected);
        EXPECT_EQ(statuses, QStringList { QStringLiteral("[1/5] 开始下载固件...") });
    }

    TEST_F(FlasherReports, LateDownloadReportAfterStepTwoIsRefused)
    {
        test::CapturedLog log;
        // Step 2 delivers 10. A late download report of 10% maps to 2, which would be a fall, so
        // it is refused with the warning below.
        flasher->_update_step(2, QStringLiteral("检查固件文件"));
        flasher->_on_download_progress(10);
        finish();
        EXPECT_EQ(progress, std::vector<int> { 10 });
        EXPECT_EQ(log.count_exact("warning", "kvt.flasher", "阻止进度回滚: 2% -> 10%"), 1);
    }

    TEST_F(FlasherReports, CallbackErrorsAreLoggedAndDeliveryGoesOn)
    {
        test::CapturedLog log;
        // The throw is caught and logged. The next status is still delivered, so one failing
        // callback does not stop the queue.
        flasher->set_status_callback([this](const QString& s) {
            if (s == QLatin1String("bad"))
                throw std::runtime_error("status boom");
            std::lock_guard<std::mutex> g(mutex);
            statuses << s;
        });
        flasher->_update_status(QStringLiteral("bad"));
        flasher->_update_status(QStringLiteral("good"));
        finish();
        EXPECT_EQ(statuses, QStringList { QStringLiteral("good") });
        EXPECT_EQ(log.count_exact(
                      "error", "kvt.flasher", "UI status callback error (ignored): status boom"),
            1);
    }

    TEST(FlashTextView, TurnsNonEmptyLinesIntoTrimmedStatuses)
    {
        QStringList got;
        // Empty and whitespace-only appends produce nothing. Other text is trimmed and given the
        // transfer prefix.
        FlashTextView view([&](const QString& s) { got << s; });
        view.append(QStringLiteral("  等待设备请求...\n"));
        view.append(QStringLiteral("   "));
        view.append(QString());
        EXPECT_EQ(got, QStringList { QStringLiteral("烧录: 等待设备请求...") });
    }

} // namespace
} // namespace kvt
