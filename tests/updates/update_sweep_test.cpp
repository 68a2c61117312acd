// The update road over the tester's timing: system, kernel and full updates from the update
// chooser, with the run's tester restarting at different delays and a second tester's
// bootloader coming up at different moments. Every row ends one of two ways: the chosen tester
// has the image whole and success is shown, or a clear failure with nothing written to the other
// tester. The tester's delays and the program's waits are scaled by one factor, so their ratios
// are the real ones.
#include "auto_firmware_progress_dialog.h"
#include "emulated_bootloader.h"
#include "sessions_peer.h"
#include "updates_fixture.h"
#include "ymodem_receiver.h"

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kvt::test {
namespace {

    /// Real seconds to test seconds.
    constexpr double kScale = 0.02;
    /// The gap between a tester's old port going and its new one coming (real seconds).
    constexpr double kGapS = 1.0;
    /// A restart's delay where the row does not sweep it (real seconds).
    constexpr double kUsualRestartS = 1.0;
    /// How often the bootloader asks for a file ("C"), in test seconds.
    constexpr double kPromptS = 0.02;

    double scaled(double real_s)
    {
        return real_s * kScale;
    }

    int scaled_ms(int real_ms)
    {
        return std::max(1, static_cast<int>(real_ms * kScale));
    }

    /// The flashers' documented waits, every one scaled; the YMODEM answers keep the shortened
    /// limits of the other tests (the transfer itself is not slowed down).
    FlasherOptions scaled_flasher(const UpdateServerConfig& server)
    {
        FlasherOptions o = fast_flasher_options(server);
        const FlasherTimings real;
        FlasherTimings& t = o.timings;
        t = real;
        for (double* v : { &t.flush_settle_s, &t.entry_error_retry_wait_s,
                 &t.reconnect_close_wait_s, &t.reconnect_old_port_wait_s, &t.cleanup_flush_wait_s,
                 &t.cleanup_settle_s, &t.existing_bootloader_wait_s, &t.existing_bootloader_wait2_s,
                 &t.command_retry_flush_wait_s, &t.bootloader_command_wait_s, &t.detect_timeout_s,
                 &t.detect_interval_s, &t.detect_event_wait_s, &t.connect_close_wait_s,
                 &t.connect_open_wait_s, &t.connect_semaphore_wait_s, &t.connect_denied_wait_s,
                 &t.connect_error_wait_s, &t.connect_retry_wait_s, &t.drain_pass_wait_s,
                 &t.drain_final_wait_s, &t.fastboot_retry_flush_wait_s, &t.fastboot_command_wait_s,
                 &t.fastboot_close_wait_s })
            *v = scaled(*v);
        // A tester that gives no serial number costs the whole wait for it; one that answers
        // does so at once.
        t.sn_timeout_s = 0.4;
        t.sn_resend_s = 0.1;
        // The guards that end a stuck transfer stay long enough for a loaded machine.
        t.transfer_timeout_s = 30.0;
        t.guard_default_timeout_s = 30.0;
        return o;
    }

    AutoUpdateTimings scaled_auto()
    {
        const AutoUpdateTimings real;
        AutoUpdateTimings t;
        t.success_box_delay_ms = scaled_ms(real.success_box_delay_ms);
        t.full_success_box_delay_ms = scaled_ms(real.full_success_box_delay_ms);
        t.reconnect_first_check_ms = scaled_ms(real.reconnect_first_check_ms);
        t.reconnect_check_interval_ms = scaled_ms(real.reconnect_check_interval_ms);
        t.reconnect_settle_ms = scaled_ms(real.reconnect_settle_ms);
        t.reconnect_bound_ms = scaled_ms(real.reconnect_bound_ms);
        return t;
    }

    /// The tester's bootloader: takes one image after another, keeps every whole one, and
    /// restarts into normal mode `restart_after_s` (real seconds) after each.
    std::shared_ptr<SessionsPeer> restarting_peer(double restart_after_s)
    {
        return std::make_shared<SessionsPeer>(prompt_script(kPromptS), Restart::after_each_image,
            scaled(restart_after_s), scaled(kGapS));
    }

    enum class Kind { system, kernel, full };

    /// When the second tester's bootloader comes up.
    enum class Other { never, before_command, after_0_1_s, after_1_s, after_3_s, in_transfer };

    /// How a row may end.
    enum class Ends { success, either };

    struct SweepRow
    {
        Kind kind;
        double restart_s; ///< real seconds: after the command (system, kernel), after the
            ///< system image (full)
        Other other;
        Ends ends;
    };

    std::string row_name(const SweepRow& r)
    {
        static const char* const kinds[] = { "System", "Kernel", "Full" };
        static const char* const others[] = { "NoOther", "OtherBefore", "OtherAt0s1", "OtherAt1s",
            "OtherAt3s", "OtherInTransfer" };
        const int tenths = static_cast<int>(r.restart_s * 10 + 0.5);
        return std::string(kinds[static_cast<int>(r.kind)]) + "Restart"
            + std::to_string(tenths / 10) + "s" + std::to_string(tenths % 10) + "_"
            + others[static_cast<int>(r.other)];
    }

    /// The bench of the sweeps: the images on the loopback server, and a second tester's
    /// bootloader brought up on cue.
    class SweepBench : public UpdatesFixture
    {
    protected:
        void SetUp() override
        {
            UpdatesFixture::SetUp();
            system_image = make_image(12 * 1024 + 77, 1);
            kernel_image = make_image(5000, 2);
            http.script(UpdateServerConfig::kSystemFirmwarePath, { HttpReply::ok(system_image) });
            http.script(UpdateServerConfig::kKernelFirmwarePath, { HttpReply::ok(kernel_image) });
            server.file_port = http.port();
        }

        void TearDown() override
        {
            {
                std::lock_guard<std::mutex> g(m_);
                quit_ = true;
            }
            cv_.notify_all();
            if (bring_up_.joinable())
                bring_up_.join();
            dialog.reset();
            UpdatesFixture::TearDown();
        }

        /// Brings the second tester's bootloader up `after_s` after the run's first mode command.
        void bring_up_after_command(double after_s)
        {
            emu->set_mode_command_hook([this](int) {
                std::lock_guard<std::mutex> g(m_);
                commanded_ = true;
                cv_.notify_all();
            });
            bring_up_ = std::thread([this, after_s] {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return commanded_ || quit_; });
                if (cv_.wait_for(
                        lock, std::chrono::duration<double>(after_s), [&] { return quit_; }))
                    return;
                lock.unlock();
                second->reenumerate(emulator::Mode::bootloader);
            });
        }

        bool box_titled(const QString& title) const
        {
            for (const auto& b : boxes())
                if (b.title == title)
                    return true;
            return false;
        }

        QByteArray system_image;
        QByteArray kernel_image;
        std::mutex m_; // guards commanded_, quit_
        std::condition_variable cv_;
        bool commanded_ = false;
        bool quit_ = false;
        std::thread bring_up_;
    };

    class UpdateSweep : public SweepBench, public ::testing::WithParamInterface<SweepRow>
    {
    };

    TEST_P(UpdateSweep, WritesOnlyTheChosenTesterAndEndsInAnAllowedWay)
    {
        const SweepRow& c = GetParam();
        const bool full = c.kind == Kind::full;
        auto own_peer = restarting_peer(full ? c.restart_s : kUsualRestartS);
        auto other_peer = restarting_peer(kUsualRestartS);
        emu = make_bootloader_tester(
            enumerator.get(), emulator::Mode::normal, own_peer, QStringLiteral("1-2"));
        emu->set_live_period(0.002);
        emu->set_restart_delay(scaled(full ? kUsualRestartS : c.restart_s));
        emu->set_reenumerate_delay(scaled(kGapS));
        const QString own_normal_port = emu->port();
        if (c.other != Other::never) {
            second = make_bootloader_tester(
                enumerator.get(), emulator::Mode::bootloader, other_peer, QStringLiteral("1-3"));
            second->set_reenumerate_delay(0.0);
            if (c.other != Other::before_command)
                second->unplug();
        }
        const double after_s = c.other == Other::after_0_1_s ? 0.1
            : c.other == Other::after_1_s                    ? 1.0
                                                             : 3.0;
        if (c.other == Other::after_0_1_s || c.other == Other::after_1_s
            || c.other == Other::after_3_s)
            bring_up_after_command(scaled(after_s));

        RNLUpdates& d = make_dialog();
        d.chooser().set_update_support(test_update_support());
        FlasherOptions options = scaled_flasher(server);
        std::atomic<bool> brought_up { false };
        if (c.other == Other::in_transfer) {
            options.checkpoint = [this, &brought_up](const char* point) {
                if (std::string(point) == "transfer" && !brought_up.exchange(true))
                    second->reenumerate(emulator::Mode::bootloader);
            };
        }
        d.chooser().set_flasher_options(options);
        d.chooser().set_auto_update_timings(scaled_auto());
        d.show();

        // Every device window is answered: the run's own tester where it is offered, else a
        // cancel. What the flasher's chooser offered is noted.
        QStringList offered_to_flasher;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<TestDeviceChooser*>(QApplication::activeModalWidget());
            if (!dlg || !dlg->isVisible())
                return;
            const bool flasher_choice = dlg->windowTitle() == QStringLiteral("选择Bootloader设备");
            QListWidget* list = dlg->device_list();
            int own_row = -1;
            for (int i = 0; i < list->count(); ++i) {
                const QString text = list->item(i)->text();
                if (flasher_choice)
                    offered_to_flasher << text;
                if (text.startsWith(own_normal_port + ":")
                    || (flasher_choice && emu->plugged() && text.startsWith(emu->port() + ":")))
                    own_row = i;
            }
            if (own_row >= 0) {
                list->setCurrentRow(own_row);
                dlg->ok_button()->click();
            } else {
                dlg->cancel_button()->click();
            }
        });
        answer.start(5);

        prompts.answer_standard(QMessageBox::Yes);
        QTest::mouseClick(d.ui->btnFWupdatekKey, Qt::LeftButton, Qt::NoModifier);
        ASSERT_TRUE(wait_for([&] { return d.chooser().auto_firmware_progress != nullptr; }));
        AutoFirmwareProgressDialog* chooser = d.chooser().auto_firmware_progress;
        QPointer<AutoFirmwareProgressDialog> guard(chooser);
        QString log;
        QObject::connect(chooser->log_text, &QTextEdit::textChanged, chooser,
            [&] { log = chooser->log_text->toPlainText(); });
        prompts.answer_standard(QMessageBox::Ok);
        (c.kind == Kind::system          ? chooser->start_btn
                : c.kind == Kind::kernel ? chooser->kernel_btn
                                         : chooser->full_update_btn)
            ->click();

        const QString success_box =
            full ? QStringLiteral("全更新成功") : QStringLiteral("固件更新成功");
        const QString failure_box =
            full ? QStringLiteral("全更新失败") : QStringLiteral("固件更新失败");
        // A failure before the flasher's end shows no box: the chooser's error line says it.
        auto failed = [&] {
            return box_titled(failure_box)
                || (guard && !guard->is_updating()
                    && guard->start_btn->text() == QStringLiteral("更新失败"));
        };
        ASSERT_TRUE(wait_for([&] { return box_titled(success_box) || failed(); }, 40000))
            << log.toStdString();
        ASSERT_TRUE(wait_for([&] { return !d.chooser().update_in_progress(); }, 10000));
        idle(50);
        answer.stop();

        // Never the other tester written: not opened, not a byte.
        if (second) {
            EXPECT_EQ(other_peer->bytes_received(), 0) << log.toStdString();
            EXPECT_TRUE(second->bootloader_bytes().isEmpty()) << log.toStdString();
            EXPECT_EQ(second->line_settings().baud, 0) << log.toStdString();
            EXPECT_FALSE(second->fastboot());
            if (second->plugged()) {
                for (const QString& o : offered_to_flasher)
                    EXPECT_FALSE(o.startsWith(second->port() + ":")) << o.toStdString();
            }
        }
        const std::vector<QByteArray> expected = c.kind == Kind::system
            ? std::vector<QByteArray> { system_image }
            : c.kind == Kind::kernel ? std::vector<QByteArray> { kernel_image }
                                     : std::vector<QByteArray> { system_image, kernel_image };
        if (box_titled(success_box)) {
            // Never success without the whole image.
            EXPECT_EQ(own_peer->images(), expected) << log.toStdString();
            EXPECT_FALSE(box_titled(failure_box));
        } else {
            EXPECT_EQ(c.ends, Ends::either) << "failed where it must succeed:\n"
                                            << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("错误: "))) << log.toStdString();
        }
    }

    std::vector<SweepRow> sweep_rows()
    {
        std::vector<SweepRow> rows;
        for (Kind kind : { Kind::system, Kind::kernel, Kind::full }) {
            for (double restart : { 0.5, 1.0, 2.0, 4.0, 6.0, 10.0 }) {
                for (Other other : { Other::never, Other::before_command, Other::after_0_1_s,
                         Other::after_1_s, Other::after_3_s, Other::in_transfer }) {
                    // 10 s after the command: past the kernel flasher's one detection, and at
                    // the edge of the system flasher's first attempt.
                    const bool may_fail = kind != Kind::full && restart >= 10.0;
                    rows.push_back(
                        { kind, restart, other, may_fail ? Ends::either : Ends::success });
                }
            }
        }
        return rows;
    }

    INSTANTIATE_TEST_SUITE_P(Updates, UpdateSweep, ::testing::ValuesIn(sweep_rows()),
        [](const auto& info) { return row_name(info.param); });

    // ---- the chosen tester among others, over what the platform tells ------------------------

    /// What tells the chosen tester from another: USB path and serial numbers (USB and the
    /// tester's own), the tester's own serial number only, or nothing at all.
    enum class Identity { usb_and_sn, sn_only, none };

    /// What else is on the bench.
    enum class Bench {
        alone, ///< full update, the chosen tester alone
        other_normal_in_wait, ///< full: a second tester comes up in normal mode during the wait
        name_reused, ///< full: the run's first port name is given to a second tester
        swapped_before_start, ///< system: the chosen tester unplugged, another plugged in
        other_boot_in_gap, ///< system: a second tester's bootloader inside the chosen one's gap
    };

    struct BenchRow
    {
        Identity identity;
        double gap_s; ///< real seconds: each re-enumeration of the chosen tester
        Bench bench;
    };

    std::string bench_row_name(const BenchRow& r)
    {
        static const char* const ids[] = { "UsbAndSn", "SnOnly", "NoIdentity" };
        static const char* const benches[] = { "Alone", "OtherNormalInWait", "NameReused",
            "SwappedBeforeStart", "OtherBootInGap" };
        const int tenths = static_cast<int>(r.gap_s * 10 + 0.5);
        return std::string(ids[static_cast<int>(r.identity)]) + "_Gap" + std::to_string(tenths / 10)
            + "s" + std::to_string(tenths % 10) + "_" + benches[static_cast<int>(r.bench)];
    }

    /// The one row no rule can tell apart: no USB path or USB serial number on either tester (a
    /// bootloader has no serial number of its own to ask), and the other's bootloader is the
    /// one port that comes up where the chosen tester's normal port left.
    bool indistinguishable(const BenchRow& r)
    {
        return r.identity != Identity::usb_and_sn && r.bench == Bench::other_boot_in_gap;
    }

    class ChosenTesterSweep : public SweepBench, public ::testing::WithParamInterface<BenchRow>
    {
    protected:
        std::unique_ptr<emulator::KvtEmulator> make_tester(const BenchRow& r, emulator::Mode mode,
            std::shared_ptr<SessionsPeer> peer, const char* usb, const QByteArray& sn)
        {
            const bool usb_known = r.identity == Identity::usb_and_sn;
            auto t = make_bootloader_tester(enumerator.get(), mode, std::move(peer),
                usb_known ? QString::fromLatin1(usb) : QString(),
                usb_known ? QStringLiteral("U-") + QString::fromLatin1(sn) : QString());
            if (r.identity == Identity::none)
                t->set_sn_reply(emulator::Reply::none);
            else
                t->set_serial_number(sn);
            return t;
        }
    };

    TEST_P(ChosenTesterSweep, WritesOnlyTheChosenTesterOrFailsSayingWhy)
    {
        const BenchRow& r = GetParam();
        const bool full = r.bench == Bench::alone || r.bench == Bench::other_normal_in_wait
            || r.bench == Bench::name_reused;
        const bool other_in_wait =
            r.bench == Bench::other_normal_in_wait || r.bench == Bench::name_reused;
        auto own_peer = std::make_shared<SessionsPeer>(prompt_script(kPromptS),
            Restart::after_each_image, scaled(kUsualRestartS), scaled(r.gap_s));
        auto other_peer = restarting_peer(kUsualRestartS);
        emu = make_tester(r, emulator::Mode::normal, own_peer, "1-2", "KVT0001A");
        emu->set_live_period(0.002);
        emu->set_restart_delay(scaled(kUsualRestartS));
        emu->set_reenumerate_delay(scaled(r.gap_s));
        const QString own_normal_port = emu->port();
        std::atomic<int> commands_to_other { 0 };
        auto add_second = [&](emulator::Mode mode) {
            second = make_tester(r, mode, other_peer, "1-3", "KVT0002B");
            second->set_reenumerate_delay(0.0);
            second->set_mode_command_hook([&commands_to_other](int) { ++commands_to_other; });
        };
        if (other_in_wait) {
            add_second(emulator::Mode::normal);
            second->unplug();
        }
        if (r.bench == Bench::other_boot_in_gap) {
            add_second(emulator::Mode::bootloader);
            second->unplug();
            // Up half-way through the chosen tester's gap: after its normal port has gone.
            bring_up_after_command(scaled(kUsualRestartS + r.gap_s / 2));
        }

        // The engineer connects the chosen tester in the main window and confirms the update.
        host->connect_normal(emu->port());
        ASSERT_TRUE(host->api);
        RNLUpdates& d = make_dialog();
        d.chooser().set_update_support(test_update_support());
        d.chooser().set_flasher_options(scaled_flasher(server));
        d.chooser().set_auto_update_timings(scaled_auto());
        d.show();
        d._start_confirmed_firmware_update();
        ASSERT_TRUE(wait_for([&] { return d.chooser().auto_firmware_progress != nullptr; }));
        AutoFirmwareProgressDialog* chooser = d.chooser().auto_firmware_progress;
        QPointer<AutoFirmwareProgressDialog> guard(chooser);
        QString log;
        QObject::connect(chooser->log_text, &QTextEdit::textChanged, chooser,
            [&] { log = chooser->log_text->toPlainText(); });

        if (r.bench == Bench::swapped_before_start) {
            emu->unplug();
            add_second(emulator::Mode::normal);
            // Asked whether to take the other tester: no.
            prompts.answer_standard(QMessageBox::No);
        }
        // Once the chosen tester has restarted after its first image (inside its gap, where
        // there is one): the second tester comes up in normal mode, on a name of its own or on
        // the chosen tester's first one.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (own_peer->images().empty() || !second || second->plugged()
                || (emu->plugged() && emu->mode() == emulator::Mode::bootloader))
                return;
            watch.stop();
            // The chosen tester left that name when it went into its bootloader.
            if (r.bench == Bench::name_reused)
                second->set_next_port_path(own_normal_port);
            second->reenumerate(emulator::Mode::normal);
        });
        if (other_in_wait)
            watch.start(1);
        // A device choice offers only what may be the chosen tester: its own port is taken, else
        // the choice is cancelled.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<TestDeviceChooser*>(QApplication::activeModalWidget());
            if (!dlg || !dlg->isVisible())
                return;
            QListWidget* list = dlg->device_list();
            for (int i = 0; i < list->count(); ++i) {
                if (emu->plugged() && list->item(i)->text().startsWith(emu->port() + ":")) {
                    list->setCurrentRow(i);
                    dlg->ok_button()->click();
                    return;
                }
            }
            dlg->cancel_button()->click();
        });
        answer.start(5);
        prompts.answer_standard(QMessageBox::Ok);
        (full ? chooser->full_update_btn : chooser->start_btn)->click();

        const QString success_box =
            full ? QStringLiteral("全更新成功") : QStringLiteral("固件更新成功");
        const QString failure_box =
            full ? QStringLiteral("全更新失败") : QStringLiteral("固件更新失败");
        auto failed = [&] {
            return box_titled(failure_box)
                || (guard && !guard->is_updating()
                    && guard->start_btn->text() == QStringLiteral("更新失败"));
        };
        ASSERT_TRUE(wait_for([&] { return box_titled(success_box) || failed(); }, 40000))
            << log.toStdString();
        ASSERT_TRUE(wait_for([&] { return !d.chooser().update_in_progress(); }, 10000));
        idle(50);
        answer.stop();
        watch.stop();

        if (second && !indistinguishable(r)) {
            // Nothing of an update reached the other tester: no mode command, no bootloader
            // byte, no image, its bootloader never opened.
            EXPECT_EQ(commands_to_other.load(), 0) << log.toStdString();
            EXPECT_EQ(other_peer->bytes_received(), 0) << log.toStdString();
            EXPECT_TRUE(second->bootloader_bytes().isEmpty()) << log.toStdString();
            EXPECT_FALSE(second->fastboot());
        }
        const std::vector<QByteArray> expected = full
            ? std::vector<QByteArray> { system_image, kernel_image }
            : std::vector<QByteArray> { system_image };
        // How the row ended, in the test report: which rows fail, and what they say.
        const int error_at = log.lastIndexOf(QStringLiteral("错误: "));
        RecordProperty("outcome",
            box_titled(success_box)
                ? (own_peer->images() == expected ? "success" : "success, other")
                : log.mid(error_at).section('\n', 0, 0).toStdString());
        if (box_titled(success_box)) {
            EXPECT_FALSE(box_titled(failure_box));
            if (indistinguishable(r) && own_peer->images() != expected) {
                // The other tester's bootloader was taken as the chosen one's: it has the image
                // whole, and the chosen tester was written nothing.
                EXPECT_EQ(other_peer->images(), expected) << log.toStdString();
                EXPECT_TRUE(own_peer->images().empty()) << log.toStdString();
            } else {
                EXPECT_EQ(own_peer->images(), expected) << log.toStdString();
            }
            EXPECT_NE(r.bench, Bench::swapped_before_start) << log.toStdString();
        } else {
            // A clear failure: the chooser's error line says why, never only the step.
            const int at = log.lastIndexOf(QStringLiteral("错误: "));
            ASSERT_GE(at, 0) << log.toStdString();
            const QString why = log.mid(at).section('\n', 0, 0);
            EXPECT_NE(why, QStringLiteral("错误: 进入Bootloader模式失败")) << log.toStdString();
            if (r.bench == Bench::swapped_before_start) {
                EXPECT_TRUE(log.contains(QStringLiteral("未找到所选的测试仪")))
                    << log.toStdString();
            }
            // With the tester's own serial number and nothing else on the bench, it must work.
            EXPECT_FALSE(r.identity != Identity::none && r.bench == Bench::alone)
                << "failed where it must succeed:\n"
                << log.toStdString();
        }
    }

    std::vector<BenchRow> bench_rows()
    {
        std::vector<BenchRow> rows;
        for (Identity id : { Identity::usb_and_sn, Identity::sn_only, Identity::none })
            for (double gap : { 0.0, 0.1, 0.3, 1.0, 3.0 })
                for (Bench b : { Bench::alone, Bench::other_normal_in_wait, Bench::name_reused,
                         Bench::swapped_before_start, Bench::other_boot_in_gap })
                    rows.push_back({ id, gap, b });
        return rows;
    }

    INSTANTIATE_TEST_SUITE_P(Updates, ChosenTesterSweep, ::testing::ValuesIn(bench_rows()),
        [](const auto& info) { return bench_row_name(info.param); });

    class ChosenTesterGone : public SweepBench
    {
    };

    TEST_F(ChosenTesterGone, YesToTheOtherTesterMakesItTheChosenOneAndWritesIt)
    {
        auto own_peer = restarting_peer(kUsualRestartS);
        auto other_peer = restarting_peer(kUsualRestartS);
        emu = make_bootloader_tester(enumerator.get(), emulator::Mode::normal, own_peer);
        emu->set_serial_number("KVT0001A");
        host->connect_normal(emu->port());
        RNLUpdates& d = make_dialog();
        d.chooser().set_update_support(test_update_support());
        d.chooser().set_flasher_options(scaled_flasher(server));
        d.chooser().set_auto_update_timings(scaled_auto());
        d._start_confirmed_firmware_update();
        ASSERT_TRUE(wait_for([&] { return d.chooser().auto_firmware_progress != nullptr; }));
        emu->unplug();
        second = make_bootloader_tester(enumerator.get(), emulator::Mode::normal, other_peer);
        second->set_serial_number("KVT0002B");
        prompts.answer_standard(QMessageBox::Yes);
        prompts.answer_standard(QMessageBox::Ok);
        d.chooser().auto_firmware_progress->start_btn->click();
        ASSERT_TRUE(wait_for([&] { return box_titled(QStringLiteral("固件更新成功")); }, 40000));
        bool asked = false;
        for (const auto& b : boxes()) {
            if (b.title == QStringLiteral("未找到所选的测试仪")) {
                asked = true;
                EXPECT_TRUE(b.text.contains(QStringLiteral("SN KVT0001A"))) << b.text.toStdString();
                EXPECT_TRUE(b.text.contains(QStringLiteral("SN KVT0002B"))) << b.text.toStdString();
            }
        }
        EXPECT_TRUE(asked);
        EXPECT_EQ(other_peer->images(), std::vector<QByteArray> { system_image });
        EXPECT_TRUE(own_peer->images().empty());
    }

} // namespace
} // namespace kvt::test
