// System, kernel and full updates end to end from the updates dialog offscreen over a stand-in
// main window: emulated testers on pseudo-terminals, the loopback update server, shortened
// timings.
#include "auto_firmware_progress_dialog.h"
#include "emulated_bootloader.h"
#include "sessions_peer.h"
#include "updates_fixture.h"
#include "ymodem_receiver.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace kvt::test {
namespace {

    /// When the tester restarts after the first image it takes: once, `delay_s` after that
    /// image, or at the host's first bytes of the next session, or after the next image's
    /// `block`th data block. It comes back in normal mode (a new port) `back_s` later, and
    /// restarts 30 ms after every later image (the planned restart still comes when due).
    struct RestartPlan
    {
        double delay_s = -1;
        bool at_next_session = false;
        int block = -1;
        double back_s = 0.05;
        /// After the first image every answer comes this late: the kernel image takes its time
        /// on the line, as it does at 115200 baud.
        double answer_delay_s = 0.1;
    };

    class RestartOncePeer : public emulator::BootloaderPeer
    {
    public:
        explicit RestartOncePeer(RestartPlan plan) : plan_(plan), receiver_(prompt_script()) { }

        void on_enter(emulator::BootloaderLink&) override
        {
            std::lock_guard<std::mutex> g(mutex_);
            receiver_ = YmodemReceiver(prompt_script());
            late_.clear();
        }

        void on_host_bytes(const QByteArray& bytes, emulator::BootloaderLink& link) override
        {
            QByteArray answer;
            double back = -1;
            {
                std::lock_guard<std::mutex> g(mutex_);
                if (images_.size() == 1 && !fired_ && plan_.at_next_session) {
                    back = fire("at the next session's first bytes");
                } else {
                    answer = receiver_.feed(bytes);
                    if (receiver_.complete()) {
                        images_.push_back(receiver_.image());
                        receiver_ = YmodemReceiver(prompt_script());
                        if (images_.size() == 1 && plan_.delay_s >= 0)
                            restart_at_ = link.now_s() + plan_.delay_s;
                        else if (images_.size() > 1 && restart_at_ < 0)
                            restart_at_ = link.now_s() + 0.03;
                    } else if (images_.size() == 1 && !fired_ && plan_.block > 0
                        && receiver_.blocks_received() >= plan_.block) {
                        back = fire("in the next image");
                        answer.clear();
                    }
                    if (!answer.isEmpty() && !images_.empty() && back < 0) {
                        late_.push_back({ link.now_s() + plan_.answer_delay_s, answer });
                        answer.clear();
                    }
                }
            }
            if (!answer.isEmpty())
                link.send(answer);
            if (back >= 0)
                link.reenumerate_normal(back);
        }

        void on_tick(emulator::BootloaderLink& link) override
        {
            QByteArray prompt;
            double back = -1;
            {
                std::lock_guard<std::mutex> g(mutex_);
                prompt = receiver_.poll();
                while (!late_.empty() && late_.front().first <= link.now_s()) {
                    prompt += late_.front().second;
                    late_.pop_front();
                }
                if (restart_at_ >= 0 && link.now_s() >= restart_at_) {
                    restart_at_ = -1;
                    if (fired_)
                        back = 0.05;
                    else if (images_.size() > 1)
                        back = fire("after the next image");
                    else
                        back = fire(receiver_.blocks_received() > 0 ? "in the next image"
                                                                    : "between the images");
                }
            }
            if (!prompt.isEmpty())
                link.send(prompt);
            if (back >= 0)
                link.reenumerate_normal(back);
        }

        std::vector<QByteArray> images() const
        {
            std::lock_guard<std::mutex> g(mutex_);
            return images_;
        }

        /// Where the planned restart came ("" before it).
        std::string restarted() const
        {
            std::lock_guard<std::mutex> g(mutex_);
            return restarted_;
        }

    private:
        double fire(const char* where) // with mutex_ held
        {
            late_.clear();
            fired_ = true;
            restarted_ = where;
            return plan_.back_s;
        }

        const RestartPlan plan_;
        mutable std::mutex mutex_; // guards everything below
        YmodemReceiver receiver_;
        std::vector<QByteArray> images_;
        std::deque<std::pair<double, QByteArray>> late_; // answers held back, by when they are due
        double restart_at_ = -1;
        bool fired_ = false;
        std::string restarted_;
    };

    FlasherOptions fast_flasher(const UpdateServerConfig& server)
    {
        FlasherOptions o = fast_flasher_options(server);
        // No normal-mode stream follows the tester into its bootloader here.
        o.timings.drain_passes = 2;
        return o;
    }

    AutoUpdateTimings fast_auto()
    {
        return fast_auto_update_timings();
    }

    enum class Kind { system, kernel, full };

    class AutoUpdateTest : public UpdatesFixture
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
            dialog.reset();
            UpdatesFixture::TearDown();
        }

        std::unique_ptr<emulator::KvtEmulator> tester(
            emulator::Mode mode, std::shared_ptr<emulator::BootloaderPeer> peer)
        {
            auto e = make_bootloader_tester(enumerator.get(), mode, std::move(peer));
            e->set_live_period(0.002);
            // Every tester has a serial number of its own.
            e->set_serial_number(QByteArray("KVT01A2401") + QByteArray::number(1000 + made_++));
            return e;
        }

        int made_ = 0; // testers made so far

        /// The updates dialog, wired as the program wires it, with the confirmed update done
        /// through its own button (no tester connected: "flash anyway" answered Yes).
        AutoFirmwareProgressDialog& open_chooser(const AutoUpdateTimings& t = fast_auto())
        {
            RNLUpdates& d = make_dialog();
            d.chooser().set_update_support(test_update_support());
            d.chooser().set_flasher_options(fast_flasher(server));
            d.chooser().set_auto_update_timings(t);
            d.show();
            prompts.answer_standard(QMessageBox::Yes);
            // A plain click: a Shift left over from an earlier case would open the other tool.
            QTest::mouseClick(d.ui->btnFWupdatekKey, Qt::LeftButton, Qt::NoModifier);
            // The chooser opens once the hand-over's waits are over.
            wait_for([&] { return d.chooser().auto_firmware_progress != nullptr; });
            AutoFirmwareProgressDialog* c = d.chooser().auto_firmware_progress;
            if (!c)
                throw std::runtime_error("the chooser did not open");
            EXPECT_TRUE(c->isVisible());
            bar.clear();
            QObject::connect(c->progress_bar, &QProgressBar::valueChanged, c,
                [this](int v) { bar.push_back(v); });
            return *c;
        }

        static void start(AutoFirmwareProgressDialog& c, Kind k)
        {
            (k == Kind::system          ? c.start_btn
                    : k == Kind::kernel ? c.kernel_btn
                                        : c.full_update_btn)
                ->click();
        }

        /// Answers the next device chooser that opens with `act` (run on the GUI thread).
        void on_device_dialog(std::function<void(TestDeviceChooser&)> act)
        {
            auto* timer = new QTimer(&timers);
            timer->start(10);
            QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
                auto* dlg = qobject_cast<TestDeviceChooser*>(QApplication::activeModalWidget());
                if (!dlg || !dlg->isVisible())
                    return;
                timer->stop();
                timer->deleteLater();
                act(*dlg);
            });
        }

        static void pick(TestDeviceChooser& dlg, int row)
        {
            dlg.device_list()->setCurrentRow(row);
            dlg.ok_button()->click();
        }

        /// A kernel update started with a normal-mode tester, which the auto-connect takes, and a
        /// bootloader-mode one beside it, so that its flasher has to ask which bootloader to use.
        /// The flasher's test seam: as the run starts detecting, the second tester (in normal
        /// mode) comes up as a bootloader beside the run's own, so that the flasher has to ask.
        std::function<void(const char*)> bring_up_second_bootloader()
        {
            return [this](const char* point) {
                if (std::string(point) != "detect" || second->mode() == emulator::Mode::bootloader)
                    return;
                second->reenumerate(emulator::Mode::bootloader);
                QDeadlineTimer deadline(5000);
                while (!deadline.hasExpired()
                    && !(emu->plugged() && emu->mode() == emulator::Mode::bootloader
                        && second->plugged() && second->mode() == emulator::Mode::bootloader))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            };
        }

        AutoFirmwareProgressDialog& start_kernel_beside_a_bootloader()
        {
            normal_peer = std::make_shared<SessionsPeer>();
            boot_peer = std::make_shared<SessionsPeer>();
            emu = tester(emulator::Mode::normal, normal_peer);
            // A bootloader listed before the run's command is never the run's: the second one
            // comes up with the run's own, so that the flasher has to ask.
            second = tester(emulator::Mode::normal, boot_peer);
            AutoFirmwareProgressDialog& chooser = open_chooser();
            FlasherOptions o = fast_flasher(server);
            o.checkpoint = bring_up_second_bootloader();
            dialog->chooser().set_flasher_options(o);
            on_device_dialog([](TestDeviceChooser& dlg) { pick(dlg, 0); });
            start(chooser, Kind::kernel);
            // The run begins once the quieted port has settled.
            wait_for(
                [&] { return dialog->chooser().flasher(QStringLiteral("kernel")) != nullptr; });
            if (!dialog->chooser().flasher(QStringLiteral("kernel")))
                throw std::runtime_error("the kernel update did not start");
            return chooser;
        }

        bool box_titled(const QString& title) const
        {
            for (const auto& b : boxes())
                if (b.title == title)
                    return true;
            return false;
        }

        static QString log_of(const AutoFirmwareProgressDialog& c)
        {
            return c.log_text->toPlainText();
        }

        /// The end every update must have: no chooser kept, no box left unanswered, the tester
        /// disconnected.
        void expect_ended_disconnected()
        {
            EXPECT_TRUE(wait_for([&] { return !dialog->chooser().update_in_progress(); }));
            // The update's flashers, and so their threads, are gone soon after its end.
            EXPECT_TRUE(wait_for([&] { return !dialog->chooser().flashers_alive(); }, 5000));
            expect_disconnected();
            EXPECT_EQ(dialog->ui->btnFWupdatekKey->text(), QStringLiteral("固件更新"));
            EXPECT_TRUE(dialog->ui->btnFWupdatekKey->isEnabled());
        }

        QByteArray system_image;
        QByteArray kernel_image;
        std::shared_ptr<SessionsPeer> normal_peer; ///< start_kernel_beside_a_bootloader's testers
        std::shared_ptr<SessionsPeer> boot_peer;
        std::vector<int> bar;
        QObject timers; ///< parent of the timers that answer the device windows
    };

    struct SingleCase
    {
        const char* name;
        Kind kind;
        emulator::Mode mode;
    };

    class SingleUpdate : public AutoUpdateTest, public ::testing::WithParamInterface<SingleCase>
    {
    };

    TEST_P(SingleUpdate, EndsWithTheServedImageTheSuccessBoxAndNoConnection)
    {
        const SingleCase& c = GetParam();
        auto peer = std::make_shared<SessionsPeer>();
        emu = tester(c.mode, peer);
        AutoFirmwareProgressDialog& chooser = open_chooser();
        QPointer<AutoFirmwareProgressDialog> guard(&chooser);
        EXPECT_EQ(chooser.status_label->text(),
            c.mode == emulator::Mode::normal
                ? QStringLiteral("检测到设备处于正常模式，可以进行固件更新")
                : QStringLiteral("检测到设备处于bootloader模式，可以直接进行固件更新"));
        EXPECT_EQ(label(), QStringLiteral("更新中"));

        prompts.answer_standard(QMessageBox::Ok);
        start(chooser, c.kind);
        ASSERT_TRUE(wait_for([&] { return box_titled(QStringLiteral("固件更新成功")); }, 30000))
            << (guard ? log_of(*guard).toStdString() : std::string());
        const QByteArray& served = c.kind == Kind::system ? system_image : kernel_image;
        ASSERT_EQ(peer->images().size(), 1u);
        EXPECT_EQ(peer->images()[0], served);
        const ScriptedPrompts::Shown box = boxes().back(); // boxes() is a copy
        EXPECT_EQ(box.text, QStringLiteral("固件更新成功完成！"));
        EXPECT_EQ(box.standard.informative_text,
            QStringLiteral("设备已更新到最新固件版本。\n请手动重新连接设备以继续使用。"));
        EXPECT_TRUE(box.standard.stay_on_top);
        EXPECT_FALSE(dialog->chooser().auto_firmware_progress);
        EXPECT_TRUE(wait_for([&] { return !guard; })); // closed and let go
        expect_ended_disconnected();
        // The first shown values: a system update starts at 1, a kernel update at 75.
        ASSERT_FALSE(bar.empty());
        EXPECT_EQ(bar.front(), c.kind == Kind::system ? 1 : 75);
        EXPECT_EQ(bar.back(), 100);
        EXPECT_EQ(prompts.unexpected(), 0);
    }

    INSTANTIATE_TEST_SUITE_P(AutoUpdate, SingleUpdate,
        ::testing::Values(SingleCase { "SystemFromNormal", Kind::system, emulator::Mode::normal },
            SingleCase { "SystemFromBootloader", Kind::system, emulator::Mode::bootloader },
            SingleCase { "KernelFromNormal", Kind::kernel, emulator::Mode::normal },
            SingleCase { "KernelFromBootloader", Kind::kernel, emulator::Mode::bootloader }),
        [](const auto& info) { return std::string(info.param.name); });

    class FullUpdate : public AutoUpdateTest, public ::testing::WithParamInterface<emulator::Mode>
    {
    };

    TEST_P(FullUpdate, RunsOneBarThroughBothImages)
    {
        const emulator::Mode mode = GetParam();
        auto peer = std::make_shared<SessionsPeer>();
        emu = tester(mode, peer);
        AutoFirmwareProgressDialog& chooser = open_chooser();
        QPointer<AutoFirmwareProgressDialog> guard(&chooser);
        QString log;
        QObject::connect(chooser.log_text, &QTextEdit::textChanged, &chooser,
            [&] { log = chooser.log_text->toPlainText(); });
        // The handle each phase's flasher was built on, seen when that flasher appears.
        std::shared_ptr<DeviceHandle> system_handle;
        std::shared_ptr<DeviceHandle> kernel_handle;
        // The firmware button in each phase: busy from the start to the end, the wait
        // included ("系统更新中..." until the kernel phase), then given back.
        QStringList button;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!system_handle && dialog->chooser().flasher(QStringLiteral("system")))
                system_handle = host->api;
            if (!kernel_handle && dialog->chooser().flasher(QStringLiteral("kernel")))
                kernel_handle = host->api;
            const QPushButton* b = dialog->ui->btnFWupdatekKey;
            const QString seen = b->text() + (b->isEnabled() ? "" : " (disabled)");
            if (button.isEmpty() || button.back() != seen)
                button << seen;
        });
        watch.start(5);
        prompts.answer_standard(QMessageBox::Ok);
        start(chooser, Kind::full);
        ASSERT_TRUE(wait_for([&] { return box_titled(QStringLiteral("全更新成功")); }, 40000))
            << log.toStdString();
        watch.stop();
        EXPECT_EQ(button,
            (QStringList { QStringLiteral("系统更新中... (disabled)"),
                QStringLiteral("内核更新中... (disabled)"), QStringLiteral("固件更新") }));
        EXPECT_EQ(peer->images(), (std::vector<QByteArray> { system_image, kernel_image }));
        EXPECT_EQ(boxes().back().text, QStringLiteral("全更新成功完成！"));
        EXPECT_EQ(boxes().back().standard.informative_text,
            QStringLiteral("系统固件和内核均已成功更新，设备可以正常使用。"));
        for (const char* step : { "第1步/3步", "第2步/3步", "第3步/3步" })
            EXPECT_TRUE(log.contains(QString::fromUtf8(step))) << step;
        EXPECT_TRUE(log.contains(QStringLiteral("全更新完成！系统固件和内核均已更新")));
        {
            // The system flasher's last word comes before its phase's end: the wait's texts are
            // never followed by it.
            QStringList lines;
            for (const QString& l : log.split('\n'))
                lines << l.section(QStringLiteral("] "), 1);
            const int wait = lines.indexOf(QStringLiteral("第2步/3步：等待设备重启中..."));
            const int kernel = lines.indexOf(QStringLiteral("第3步/3步：正在更新内核..."));
            ASSERT_GE(wait, 0);
            ASSERT_GT(kernel, wait);
            EXPECT_FALSE(
                lines.mid(wait, kernel - wait).contains(QStringLiteral("固件烧录成功完成")))
                << log.toStdString();
        }
        ASSERT_TRUE(system_handle && kernel_handle);
        // Nothing to rebuild: the tester stayed in its bootloader, and the kernel runs on the
        // system phase's own handle, still open on it.
        EXPECT_EQ(kernel_handle, system_handle);
        if (mode == emulator::Mode::bootloader) {
            // No fastboot command is sent.
            EXPECT_TRUE(dynamic_cast<BootloaderAPI*>(kernel_handle.get()));
            EXPECT_FALSE(emu->fastboot());
        } else {
            // The normal-mode handle whose port the system flasher left on the bootloader.
            EXPECT_TRUE(dynamic_cast<PDVarkel*>(kernel_handle.get()));
        }

        // 1, up to 50, 53, 50, up to 100.
        ASSERT_GE(bar.size(), 5u);
        EXPECT_EQ(bar.front(), 1);
        const auto at53 = std::find(bar.begin(), bar.end(), 53);
        ASSERT_NE(at53, bar.end());
        ASSERT_NE(at53 + 1, bar.end());
        EXPECT_EQ(*(at53 + 1), 50);
        EXPECT_TRUE(std::is_sorted(bar.begin(), at53));
        EXPECT_EQ(*(at53 - 1), 50);
        EXPECT_TRUE(std::all_of(bar.begin(), at53, [](int v) { return v >= 1 && v <= 50; }));
        EXPECT_TRUE(std::is_sorted(at53 + 1, bar.end()));
        EXPECT_TRUE(std::all_of(at53 + 1, bar.end(), [](int v) { return v >= 50 && v <= 100; }));
        EXPECT_EQ(bar.back(), 100);
        EXPECT_EQ(std::count(bar.begin(), bar.end(), 53), 1);
        EXPECT_TRUE(wait_for([&] { return !guard; }));
        expect_ended_disconnected();
    }

    INSTANTIATE_TEST_SUITE_P(AutoUpdate, FullUpdate,
        ::testing::Values(emulator::Mode::normal, emulator::Mode::bootloader),
        [](const auto& info) {
            return std::string(
                info.param == emulator::Mode::normal ? "FromNormalMode" : "FromBootloaderMode");
        });

    struct FullFailure
    {
        const char* name;
        bool system_fails;
        const char* text;
    };

    class FullUpdateFailure : public AutoUpdateTest,
                              public ::testing::WithParamInterface<FullFailure>
    {
    };

    TEST_P(FullUpdateFailure, EndsWithItsTextAndNoConnection)
    {
        const FullFailure& c = GetParam();
        http.script(c.system_fails ? UpdateServerConfig::kSystemFirmwarePath
                                   : UpdateServerConfig::kKernelFirmwarePath,
            { HttpReply::error(404) });
        auto peer = std::make_shared<SessionsPeer>();
        emu = tester(emulator::Mode::normal, peer);
        AutoFirmwareProgressDialog& chooser = open_chooser();
        start(chooser, Kind::full);
        const QString line = QStringLiteral("错误: ") + QString::fromUtf8(c.text);
        ASSERT_TRUE(wait_for([&] { return log_of(chooser).contains(line); }, 30000))
            << log_of(chooser).toStdString();
        expect_ended_disconnected();
        idle(300);
        EXPECT_EQ(chooser.start_btn->text(), QStringLiteral("更新失败"));
        EXPECT_EQ(chooser.cancel_btn->text(), QStringLiteral("关闭"));
        EXPECT_FALSE(box_titled(QStringLiteral("全更新成功")));
        // The run's own failure: a box, and the status line names the image and the cause.
        EXPECT_TRUE(box_titled(QStringLiteral("全更新失败")));
        EXPECT_TRUE(chooser.status_label->text().contains(c.system_fails
                ? QStringLiteral("系统固件更新失败: ")
                : QStringLiteral("内核更新失败: ")))
            << chooser.status_label->text().toStdString();
        if (c.system_fails) {
            EXPECT_FALSE(log_of(chooser).contains(QStringLiteral("第3步/3步")));
            EXPECT_EQ(http.request_count(UpdateServerConfig::kKernelFirmwarePath), 0);
            EXPECT_TRUE(peer->images().empty());
        } else {
            ASSERT_EQ(peer->images().size(), 1u);
            EXPECT_EQ(peer->images()[0], system_image);
        }
    }

    INSTANTIATE_TEST_SUITE_P(AutoUpdate, FullUpdateFailure,
        ::testing::Values(FullFailure { "SystemPhase", true, "系统固件更新失败，全更新流程已终止" },
            FullFailure { "KernelPhase", false, "内核更新失败，但系统固件已成功更新" }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST_F(AutoUpdateTest, AnUpdateStartedWhileAFullUpdateWaitsEndsTheFullUpdateFirst)
    {
        auto peer = std::make_shared<SessionsPeer>();
        emu = tester(emulator::Mode::bootloader, peer);
        AutoUpdateTimings t = fast_auto();
        t.reconnect_first_check_ms = 60000; // the full update waits as long as the test needs
        t.reconnect_bound_ms = 120000;
        AutoFirmwareProgressDialog& first = open_chooser(t);
        QPointer<AutoFirmwareProgressDialog> first_guard(&first);
        start(first, Kind::full);
        ASSERT_TRUE(wait_for(
            [&] {
                return first.status_label->text() == QStringLiteral("第2步/3步：等待设备重启中...");
            },
            30000))
            << log_of(first).toStdString();
        // The update keeps the tester through the wait: its firmware button stays busy, and a
        // click on it starts nothing.
        EXPECT_FALSE(dialog->ui->btnFWupdatekKey->isEnabled());
        QTest::mouseClick(dialog->ui->btnFWupdatekKey, Qt::LeftButton, Qt::NoModifier);
        idle(100);
        EXPECT_EQ(dialog->chooser().auto_firmware_progress, first_guard.data());
        EXPECT_TRUE(dialog->chooser().full_update().running());
        // A confirmed start called all the same ends the full update first.
        prompts.answer_standard(QMessageBox::Yes); // flash without a version check
        dialog->_start_confirmed_firmware_update();
        ASSERT_TRUE(wait_for(
            [&] { return dialog->chooser().auto_firmware_progress != first_guard.data(); }));
        AutoFirmwareProgressDialog* second = dialog->chooser().auto_firmware_progress;
        ASSERT_TRUE(second && second != first_guard.data());
        EXPECT_FALSE(dialog->chooser().update_in_progress()); // the full update has ended
        EXPECT_FALSE(dialog->chooser().full_update().running());
        prompts.answer_standard(QMessageBox::Ok);
        start(*second, Kind::kernel);
        ASSERT_TRUE(wait_for([&] { return box_titled(QStringLiteral("固件更新成功")); }, 30000))
            << log_of(*second).toStdString();
        EXPECT_FALSE(box_titled(QStringLiteral("全更新成功")));
        expect_ended_disconnected();
        idle(300); // nothing of the full update comes back
        EXPECT_EQ(peer->images(), (std::vector<QByteArray> { system_image, kernel_image }));
        EXPECT_FALSE(box_titled(QStringLiteral("全更新成功")));
        EXPECT_FALSE(box_titled(QStringLiteral("固件更新失败")));
    }

    TEST_F(AutoUpdateTest, ASuccessBoxDueAfterANewStartIsNotShown)
    {
        auto peer = std::make_shared<SessionsPeer>();
        emu = tester(emulator::Mode::bootloader, peer);
        AutoUpdateTimings t = fast_auto();
        t.success_box_delay_ms = 1000;
        AutoFirmwareProgressDialog& chooser = open_chooser(t);
        QPointer<AutoFirmwareProgressDialog> guard(&chooser);
        start(chooser, Kind::system);
        ASSERT_TRUE(wait_for([&] { return chooser.is_completed; }, 30000))
            << log_of(chooser).toStdString();
        // Before the box is due the engineer starts the kernel, and the tester is gone.
        emu.reset();
        ASSERT_TRUE(chooser.kernel_btn->isEnabled());
        chooser.kernel_btn->click();
        const QString failure = QStringLiteral("未检测到设备，请连接设备后重试内核更新");
        ASSERT_TRUE(wait_for([&] { return log_of(chooser).contains(failure); }));
        idle(1500); // past the first update's box
        EXPECT_FALSE(box_titled(QStringLiteral("固件更新成功")));
        ASSERT_TRUE(guard);
        EXPECT_TRUE(chooser.isVisible());
        EXPECT_EQ(chooser.start_btn->text(), QStringLiteral("更新失败"));
    }

    struct ReturnCase
    {
        const char* name;
        Restart restart;
        bool unplug_at_wait; ///< the tester never comes back
        bool other_normal_tester; ///< a second normal-mode tester listed from the start
        const char* status; ///< the status line at the end; null: the success box
    };

    class TesterReturn : public AutoUpdateTest, public ::testing::WithParamInterface<ReturnCase>
    {
    };

    // The wait between the images takes the run's own tester back in either mode; a restart in
    // the kernel image and a wait that runs out end with a status line and a box that say so.
    TEST_P(TesterReturn, TakesTheRunsOwnTesterBackOrSaysWhatHappened)
    {
        const ReturnCase& c = GetParam();
        auto peer = std::make_shared<SessionsPeer>(c.restart);
        emu = tester(emulator::Mode::normal, peer);
        auto other_peer = std::make_shared<SessionsPeer>();
        if (c.other_normal_tester)
            second = tester(emulator::Mode::normal, other_peer);
        const QString start_port = emu->port();
        AutoUpdateTimings t = fast_auto();
        t.reconnect_first_check_ms = 400; // past the restart
        t.reconnect_bound_ms = 1500;
        AutoFirmwareProgressDialog& chooser = open_chooser(t);
        QPointer<AutoFirmwareProgressDialog> guard(&chooser);
        if (c.other_normal_tester) // the auto-connect's choice: the first tester
            on_device_dialog([](TestDeviceChooser& dlg) { pick(dlg, 0); });
        std::shared_ptr<DeviceHandle> kernel_handle;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!kernel_handle && dialog->chooser().flasher(QStringLiteral("kernel")))
                kernel_handle = host->api;
        });
        watch.start(5);
        prompts.answer_standard(QMessageBox::Ok);
        start(chooser, Kind::full);
        if (c.unplug_at_wait) {
            ASSERT_TRUE(wait_for(
                [&] {
                    return log_of(chooser).contains(QStringLiteral("第2步/3步：等待设备重启中"));
                },
                30000));
            emu->unplug();
        }
        const QString box = c.status ? QStringLiteral("全更新失败") : QStringLiteral("全更新成功");
        ASSERT_TRUE(wait_for([&] { return box_titled(box); }, 40000))
            << (guard ? log_of(*guard).toStdString() : std::string());
        watch.stop();
        if (!c.status) {
            EXPECT_EQ(peer->images(), (std::vector<QByteArray> { system_image, kernel_image }));
            // Rebuilt on the port the tester came back on, not the one the run began on.
            ASSERT_TRUE(kernel_handle);
            ASSERT_TRUE(kernel_handle->port());
            EXPECT_TRUE(dynamic_cast<PDVarkel*>(kernel_handle.get()));
            EXPECT_NE(kernel_handle->port()->port(), start_port);
        } else {
            ASSERT_TRUE(guard);
            EXPECT_TRUE(chooser.status_label->text().contains(QString::fromUtf8(c.status)))
                << chooser.status_label->text().toStdString();
            EXPECT_TRUE(log_of(chooser).contains(
                QStringLiteral("错误: 内核更新失败，但系统固件已成功更新")));
            EXPECT_EQ(chooser.start_btn->text(), QStringLiteral("更新失败"));
            ASSERT_FALSE(peer->images().empty());
            EXPECT_EQ(peer->images()[0], system_image);
            EXPECT_EQ(peer->images().size(), 1u);
        }
        EXPECT_TRUE(other_peer->images().empty());
        if (second) {
            EXPECT_FALSE(second->fastboot());
        }
        expect_ended_disconnected();
    }

    INSTANTIATE_TEST_SUITE_P(AutoUpdate, TesterReturn,
        ::testing::Values(ReturnCase { "RestartsIntoNormalMode", Restart::after_each_image, false,
                              false, nullptr },
            ReturnCase { "RestartsBesideAnotherNormalTester", Restart::after_each_image, false,
                true, nullptr },
            // It drops off in every kernel transfer: two returns to the wait, then the failure.
            ReturnCase { "RestartsDuringTheKernelImage", Restart::during_second_image, false, false,
                "（设备串口在传输中断开，已重新等待设备2次）" },
            ReturnCase {
                "NeverComesBack", Restart::never, true, false, "第2步/3步：等待设备重启超时" }),
        [](const auto& info) { return std::string(info.param.name); });

    struct RestartCase
    {
        const char* name;
        RestartPlan plan;
        bool comes_back;
    };

    class FullUpdateRestart : public AutoUpdateTest,
                              public ::testing::WithParamInterface<RestartCase>
    {
    };

    // Wherever the tester restarts after the system image (in the wait, under the kernel
    // phase's connect, before its first block or in its transfer), the full update ends with
    // both images whole and its success; a tester that never comes back ends in a clear failure.
    TEST_P(FullUpdateRestart, SucceedsWhereverTheTesterRestarts)
    {
        const RestartCase& c = GetParam();
        auto peer = std::make_shared<RestartOncePeer>(c.plan);
        emu = tester(emulator::Mode::normal, peer);
        AutoFirmwareProgressDialog& chooser = open_chooser();
        QPointer<AutoFirmwareProgressDialog> guard(&chooser);
        QString log;
        QObject::connect(chooser.log_text, &QTextEdit::textChanged, &chooser,
            [&] { log = chooser.log_text->toPlainText(); });
        prompts.answer_standard(QMessageBox::Ok);
        start(chooser, Kind::full);
        const QString box =
            c.comes_back ? QStringLiteral("全更新成功") : QStringLiteral("全更新失败");
        ASSERT_TRUE(wait_for(
            [&] {
                return box_titled(QStringLiteral("全更新成功"))
                    || box_titled(QStringLiteral("全更新失败"));
            },
            60000))
            << log.toStdString();
        ASSERT_TRUE(box_titled(box)) << log.toStdString();
        // Where the restart came; after the end it has hit nothing.
        RecordProperty("restarted", peer->restarted());
        if (c.comes_back) {
            EXPECT_EQ(peer->images(), (std::vector<QByteArray> { system_image, kernel_image }))
                << log.toStdString();
            EXPECT_FALSE(box_titled(QStringLiteral("全更新失败")));
            // The step texts are the usual ones, however often the kernel phase began.
            for (const char* step : { "第1步/3步", "第2步/3步", "第3步/3步" })
                EXPECT_TRUE(log.contains(QString::fromUtf8(step))) << step;
            EXPECT_LE(log.count(QStringLiteral("重新等待设备")), kvt::FullUpdate::kMaxReturns);
        } else {
            ASSERT_TRUE(guard);
            EXPECT_EQ(peer->images(), std::vector<QByteArray> { system_image });
            EXPECT_TRUE(chooser.status_label->text().contains(QStringLiteral("等待设备重启超时")))
                << chooser.status_label->text().toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("错误: 内核更新失败，但系统固件已成功更新")));
            EXPECT_FALSE(box_titled(QStringLiteral("全更新成功")));
        }
        expect_ended_disconnected();
    }

    /// A restart after `seconds` of the tester's documented wait (1.5 s to the first look),
    /// on the shortened timings.
    RestartPlan after(double seconds)
    {
        RestartPlan p;
        p.delay_s = seconds * fast_auto().reconnect_first_check_ms / 1500.0;
        return p;
    }

    RestartPlan at_next_session()
    {
        RestartPlan p;
        p.at_next_session = true;
        return p;
    }

    RestartPlan at_block(int block)
    {
        RestartPlan p;
        p.block = block;
        return p;
    }

    RestartPlan never_back()
    {
        RestartPlan p = after(4);
        p.back_s = 1000;
        return p;
    }

    INSTANTIATE_TEST_SUITE_P(AutoUpdate, FullUpdateRestart,
        ::testing::Values(RestartCase { "After0_5s", after(0.5), true },
            RestartCase { "After1s", after(1), true }, RestartCase { "After2s", after(2), true },
            RestartCase { "After3s", after(3), true }, RestartCase { "After4s", after(4), true },
            RestartCase { "After5s", after(5), true }, RestartCase { "After6s", after(6), true },
            RestartCase { "After8s", after(8), true }, RestartCase { "After10s", after(10), true },
            RestartCase { "AtTheKernelsFileBlock", at_next_session(), true },
            RestartCase { "InTheKernelTransfer", at_block(2), true },
            RestartCase { "NeverComesBack", never_back(), false }),
        [](const auto& info) { return std::string(info.param.name); });

    /// A kind of image the program does not have: a row of its own, served by the loopback
    /// server, sent into the bootloader like the kernel.
    FirmwareImage extra_row()
    {
        FirmwareImage row = firmware_image(QStringLiteral("kernel"));
        row.kind = QStringLiteral("extra");
        row.url_path = QStringLiteral("/firmware/extra.bin");
        row.ymodem_name = QStringLiteral("EXTRA.bin");
        row.texts.name = QStringLiteral("附加固件");
        row.texts.button = QStringLiteral("附加固件更新中...");
        row.texts.first = QStringList { QStringLiteral("准备附加固件更新中...") };
        row.texts.first_percent = 10;
        row.chooser = { QStringLiteral("自动更新附加固件"), QStringLiteral("附加固件更新中..."),
            QStringLiteral("#607D8B"), QStringLiteral("开始准备附加固件更新..."),
            QStringLiteral("准备附加固件更新中..."), false, false };
        return row;
    }

    // A new image kind is one row: the chooser gets its button, a single update and the full
    // update write it, and nothing else changes.
    TEST_F(AutoUpdateTest, AnImageKindIsOneRowThroughTheChooserAndTheFullUpdate)
    {
        ScopedFirmwareImage extra(extra_row());
        const QByteArray extra_image = make_image(7000, 3);
        http.script(
            "/firmware/extra.bin", { HttpReply::ok(extra_image), HttpReply::ok(extra_image) });
        auto peer = std::make_shared<SessionsPeer>();
        emu = tester(emulator::Mode::bootloader, peer);

        AutoFirmwareProgressDialog& chooser = open_chooser();
        QPushButton* button = chooser.image_button(QStringLiteral("extra"));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), QStringLiteral("自动更新附加固件"));
        EXPECT_EQ(chooser.status_label->text(),
            QStringLiteral("检测到设备处于bootloader模式，可以直接进行固件更新"));
        EXPECT_TRUE(log_of(chooser).contains(
            QStringLiteral("准备就绪，点击'自动更新系统'、'自动更新内核'、'自动更新附加固件'或'"
                           "自动全更新'进行相应更新")));
        prompts.answer_standard(QMessageBox::Ok);
        button->click();
        ASSERT_TRUE(wait_for([&] { return box_titled(QStringLiteral("固件更新成功")); }, 30000))
            << log_of(chooser).toStdString();
        EXPECT_EQ(peer->images(), (std::vector<QByteArray> { extra_image }));
        expect_ended_disconnected();

        // The full update writes the three images, with a wait between two.
        AutoFirmwareProgressDialog& full = open_chooser();
        QPointer<AutoFirmwareProgressDialog> guard(&full);
        QString log;
        QObject::connect(full.log_text, &QTextEdit::textChanged, &full,
            [&] { log = full.log_text->toPlainText(); });
        prompts.answer_standard(QMessageBox::Ok);
        start(full, Kind::full);
        ASSERT_TRUE(wait_for([&] { return box_titled(QStringLiteral("全更新成功")); }, 60000))
            << log.toStdString();
        EXPECT_EQ(peer->images(),
            (std::vector<QByteArray> { extra_image, system_image, kernel_image, extra_image }));
        for (const char* step : { "第1步/5步：正在更新系统固件", "第3步/5步：正在更新内核",
                 "第4步/5步：等待设备重启中", "第5步/5步：正在更新附加固件" })
            EXPECT_TRUE(log.contains(QString::fromUtf8(step))) << step;
        EXPECT_EQ(boxes().back().standard.informative_text,
            QStringLiteral("系统固件和内核和附加固件均已成功更新，设备可以正常使用。"));
        ASSERT_FALSE(bar.empty());
        EXPECT_EQ(bar.back(), 100);
        expect_ended_disconnected();
    }

    TEST_F(AutoUpdateTest, ClosingTheUpdatesDialogEndsTheWaitForTheTester)
    {
        auto peer = std::make_shared<SessionsPeer>();
        emu = tester(emulator::Mode::normal, peer);
        AutoUpdateTimings t = fast_auto();
        t.reconnect_first_check_ms = 400;
        AutoFirmwareProgressDialog& chooser = open_chooser(t);
        start(chooser, Kind::full);
        ASSERT_TRUE(wait_for(
            [&] { return log_of(chooser).contains(QStringLiteral("第2步/3步：等待设备重启中")); },
            30000));
        dialog->close();
        EXPECT_FALSE(dialog->chooser().update_in_progress());
        EXPECT_EQ(chooser.start_btn->text(), QStringLiteral("已停止"));
        idle(700); // past the first check
        EXPECT_FALSE(log_of(chooser).contains(QStringLiteral("第3步/3步")));
        EXPECT_EQ(http.request_count(UpdateServerConfig::kKernelFirmwarePath), 0);
        EXPECT_FALSE(dialog->chooser().full_update().running());
        expect_ended_disconnected();
    }

    TEST_F(AutoUpdateTest, ClosingTheUpdatesDialogDuringTheAutoConnectChoiceStartsNoRun)
    {
        auto peer = std::make_shared<SessionsPeer>();
        emu = tester(emulator::Mode::normal, peer);
        second = tester(emulator::Mode::bootloader, std::make_shared<SessionsPeer>());
        AutoFirmwareProgressDialog& chooser = open_chooser();
        on_device_dialog([&](TestDeviceChooser& dlg) {
            // The engineer closes the updates window, then still picks the normal-mode tester.
            dialog->close();
            dlg.device_list()->setCurrentRow(0);
            dlg.ok_button()->click();
        });
        start(chooser, Kind::system);
        EXPECT_TRUE(wait_for([&] { return !dialog->chooser().update_in_progress(); }));
        // Well past the port's settle wait: no run begins on the closed window.
        EXPECT_FALSE(wait_for([&] { return dialog->chooser().flashers_alive(); }, 500));
        expect_ended_disconnected();
        EXPECT_TRUE(peer->images().empty());
        EXPECT_EQ(http.request_count(UpdateServerConfig::kSystemFirmwarePath), 0);
    }

    TEST_F(AutoUpdateTest, TwoTestersAtAutoConnectAreListedAndCancelEndsTheUpdate)
    {
        emu = tester(emulator::Mode::normal, std::make_shared<SessionsPeer>());
        second = tester(emulator::Mode::bootloader, std::make_shared<SessionsPeer>());
        AutoFirmwareProgressDialog& chooser = open_chooser();
        QStringList listed;
        QString title;
        on_device_dialog([&](TestDeviceChooser& dlg) {
            title = dlg.windowTitle();
            for (int i = 0; i < dlg.device_list()->count(); ++i)
                listed << dlg.device_list()->item(i)->text();
            dlg.cancel_button()->click();
        });
        start(chooser, Kind::system);
        const QString line =
            QStringLiteral("错误: 无法自动连接到设备，请先手动连接设备后再尝试全更新");
        ASSERT_TRUE(wait_for([&] { return log_of(chooser).contains(line); }, 5000));
        ASSERT_EQ(listed.size(), 2);
        EXPECT_TRUE(listed[0].endsWith(QStringLiteral(" (正常模式)"))) << listed[0].toStdString();
        EXPECT_TRUE(listed[1].endsWith(QStringLiteral(" (Bootloader模式)")))
            << listed[1].toStdString();
        EXPECT_TRUE(listed[0].contains(emu->port()));
        EXPECT_TRUE(listed[1].contains(second->port()));
        expect_ended_disconnected();
        EXPECT_TRUE(boxes().size() == 1u); // only the "flash anyway" question
    }

    class BootloaderChoice : public AutoUpdateTest, public ::testing::WithParamInterface<bool>
    {
    };

    TEST_P(BootloaderChoice, FlasherWaitsForTheAnswerAndACancelGivesItNone)
    {
        const bool pick_own = GetParam();
        auto first_peer = std::make_shared<SessionsPeer>();
        auto second_peer = std::make_shared<SessionsPeer>();
        // The run's tester goes into its bootloader while another one comes up beside it: the
        // flasher cannot tell the two new ports apart and asks.
        emu = tester(emulator::Mode::normal, first_peer);
        second = tester(emulator::Mode::normal, second_peer);
        AutoFirmwareProgressDialog& chooser = open_chooser();
        FlasherOptions o = fast_flasher(server);
        o.checkpoint = bring_up_second_bootloader();
        dialog->chooser().set_flasher_options(o);
        // First the auto-connect's chooser (the normal-mode tester), then the flasher's.
        on_device_dialog([&](TestDeviceChooser& dlg) { pick(dlg, 0); });
        QString flasher_title;
        bool blocked_meanwhile = false;
        std::function<void(TestDeviceChooser&)> answer_flasher = [&](TestDeviceChooser& dlg) {
            flasher_title = dlg.windowTitle();
            // Hold the answer a moment: the flasher must not go on without it.
            QTimer::singleShot(300, &dlg, [&, d = &dlg] {
                blocked_meanwhile = first_peer->bytes_received() == 0
                    && second_peer->bytes_received() == 0
                    && dialog->chooser().flasher(QStringLiteral("kernel"))
                    && dialog->chooser().flasher(QStringLiteral("kernel"))->is_flashing;
                if (!pick_own) {
                    d->cancel_button()->click();
                    return;
                }
                for (int i = 0; i < d->device_list()->count(); ++i) {
                    if (d->device_list()->item(i)->text().contains(emu->port()))
                        pick(*d, i);
                }
            });
        };
        QTimer::singleShot(0, &timers, [&] {
            // The second chooser opens once the first is gone.
            auto* timer = new QTimer(&timers);
            timer->start(10);
            QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
                auto* dlg = qobject_cast<TestDeviceChooser*>(QApplication::activeModalWidget());
                if (!dlg || dlg->windowTitle() != QStringLiteral("选择Bootloader设备"))
                    return;
                timer->stop();
                timer->deleteLater();
                answer_flasher(*dlg);
            });
        });
        prompts.answer_standard(QMessageBox::Ok); // the success or the failure box
        start(chooser, Kind::kernel);
        const QString end_box =
            pick_own ? QStringLiteral("固件更新成功") : QStringLiteral("固件更新失败");
        ASSERT_TRUE(wait_for([&] { return box_titled(end_box); }, 30000))
            << log_of(chooser).toStdString();
        EXPECT_EQ(flasher_title, QStringLiteral("选择Bootloader设备"));
        EXPECT_TRUE(blocked_meanwhile);
        if (pick_own) {
            EXPECT_TRUE(box_titled(QStringLiteral("固件更新成功")));
            ASSERT_EQ(first_peer->images().size(), 1u);
            EXPECT_EQ(first_peer->images()[0], kernel_image);
            EXPECT_TRUE(second_peer->images().empty());
            EXPECT_EQ(second_peer->bytes_received(), 0);
        } else {
            EXPECT_TRUE(box_titled(QStringLiteral("固件更新失败")));
            EXPECT_TRUE(log_of(chooser).contains(QStringLiteral("错误: 固件更新失败")));
            EXPECT_TRUE(first_peer->images().empty());
            EXPECT_TRUE(second_peer->images().empty());
        }
        expect_ended_disconnected();
    }

    INSTANTIATE_TEST_SUITE_P(AutoUpdate, BootloaderChoice, ::testing::Values(true, false),
        [](const auto& info) { return std::string(info.param ? "Picked" : "Cancelled"); });

    TEST_F(AutoUpdateTest, DestroyingTheDialogReleasesAFlasherWaitingForADeviceChoice)
    {
        AutoFirmwareProgressDialog& chooser = start_kernel_beside_a_bootloader();
        // The flasher's own choice, seen from its thread; the run is still downloading.
        std::atomic<bool> asked { false };
        std::atomic<bool> answered { false };
        std::atomic<bool> got_port { false };
        RNLUpdates* d = dialog.get();
        dialog->chooser()
            .flasher(QStringLiteral("kernel"))
            ->set_multi_device_callback([&, d](const std::vector<DevicePair>& devices) {
                asked = true;
                const std::optional<QString> port = d->chooser().select_bootloader_device(devices);
                got_port = port.has_value();
                answered = true;
                return port;
            });
        // No event is processed from here on: the window the flasher asked for is still a queued
        // call when the dialog goes, as when the program quits at that moment.
        QDeadlineTimer deadline(20000);
        while (!asked && !deadline.hasExpired())
            std::this_thread::yield();
        ASSERT_TRUE(asked) << log_of(chooser).toStdString();
        dialog.reset(); // joins the flasher: it must have been let go
        EXPECT_TRUE(answered);
        EXPECT_FALSE(got_port);
        idle(200);
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<TestDeviceChooser*>(w) && w->isVisible());
        EXPECT_EQ(normal_peer->bytes_received(), 0);
        EXPECT_EQ(boot_peer->bytes_received(), 0);
    }

    TEST_F(AutoUpdateTest, AThreadOfAStoppedRunAskingForADeviceGetsNoWindow)
    {
        AutoFirmwareProgressDialog& chooser = start_kernel_beside_a_bootloader();
        // The flasher's thread is about to ask for a device when the user stops the run.
        const quint64 run = dialog->chooser().current_run();
        std::atomic<bool> asked { false };
        std::atomic<bool> go { false };
        std::atomic<bool> answered { false };
        std::atomic<bool> got_port { false };
        RNLUpdates* d = dialog.get();
        dialog->chooser()
            .flasher(QStringLiteral("kernel"))
            ->set_multi_device_callback([&, d, run](const std::vector<DevicePair>& devices) {
                asked = true;
                QDeadlineTimer deadline(20000);
                while (!go && !deadline.hasExpired())
                    std::this_thread::yield();
                const std::optional<QString> port =
                    d->chooser().select_bootloader_device(devices, run);
                got_port = port.has_value();
                answered = true;
                return port;
            });
        bool window_shown = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dlg = qobject_cast<TestDeviceChooser*>(w);
                if (dlg && dlg->isVisible()) {
                    window_shown = true;
                    dlg->cancel_button()->click(); // so that a failure does not hang
                }
            }
        });
        watch.start(5);
        ASSERT_TRUE(wait_for([&] { return asked.load(); }, 20000)) << log_of(chooser).toStdString();
        prompts.answer_standard(QMessageBox::Yes);
        chooser.cancel_btn->click();
        ASSERT_EQ(chooser.start_btn->text(), QStringLiteral("已停止"));
        go = true;
        EXPECT_TRUE(wait_for([&] { return answered.load(); }, 3000));
        EXPECT_FALSE(got_port);
        EXPECT_FALSE(window_shown);
        expect_ended_disconnected();
        EXPECT_EQ(normal_peer->bytes_received(), 0);
        EXPECT_EQ(boot_peer->bytes_received(), 0);
    }

    TEST_F(AutoUpdateTest, StopDuringTheTransferStopsTheTesterReceiving)
    {
        YmodemReceiver::Script slow = prompt_script();
        slow.block_answers[6] = QByteArray(); // block 6 goes unanswered: the sender waits
        auto peer = std::make_shared<SessionsPeer>(slow);
        emu = tester(emulator::Mode::bootloader, peer);
        AutoFirmwareProgressDialog& chooser = open_chooser();
        start(chooser, Kind::system);
        ASSERT_TRUE(wait_for([&] { return peer->blocks() >= 5; }, 20000))
            << log_of(chooser).toStdString();
        prompts.answer_standard(QMessageBox::Yes);
        chooser.cancel_btn->click();
        EXPECT_EQ(chooser.start_btn->text(), QStringLiteral("已停止"));
        expect_ended_disconnected();
        const qint64 received = peer->bytes_received();
        idle(2500); // longer than the sender's wait for the answer
        EXPECT_EQ(peer->bytes_received(), received);
        EXPECT_TRUE(peer->images().empty());
        // The stopped run's own failure reaches nothing: no box, the window keeps "已停止".
        EXPECT_FALSE(box_titled(QStringLiteral("固件更新失败")));
        EXPECT_EQ(chooser.start_btn->text(), QStringLiteral("已停止"));
        EXPECT_EQ(chooser.cancel_btn->text(), QStringLiteral("关闭"));
        EXPECT_TRUE(chooser.isVisible());
    }

    TEST_F(AutoUpdateTest, LateReportsOfAnEarlierUpdateDoNotReachTheNewOne)
    {
        auto peer = std::make_shared<SessionsPeer>();
        emu = tester(emulator::Mode::bootloader, peer);
        AutoFirmwareProgressDialog& first = open_chooser();
        QPointer<AutoFirmwareProgressDialog> first_guard(&first);
        // The first update fails at once (no image on the server), its chooser is closed.
        http.script(UpdateServerConfig::kSystemFirmwarePath, { HttpReply::error(404) });
        prompts.answer_standard(QMessageBox::Ok);
        start(first, Kind::system);
        ASSERT_TRUE(wait_for([&] { return box_titled(QStringLiteral("固件更新失败")); }, 20000));
        const quint64 old_run = dialog->chooser().current_run();
        first.close();

        // A second update through the dialog's button, its run going.
        http.script(UpdateServerConfig::kSystemFirmwarePath, { HttpReply::ok(system_image) });
        prompts.answer_standard(QMessageBox::Yes);
        QTest::mouseClick(dialog->ui->btnFWupdatekKey, Qt::LeftButton, Qt::NoModifier);
        ASSERT_TRUE(wait_for(
            [&] { return dialog->chooser().auto_firmware_progress != first_guard.data(); }));
        AutoFirmwareProgressDialog* second_chooser = dialog->chooser().auto_firmware_progress;
        ASSERT_TRUE(second_chooser);
        EXPECT_FALSE(first_guard && first_guard->isVisible());
        prompts.answer_standard(QMessageBox::Ok);
        start(*second_chooser, Kind::system);
        ASSERT_TRUE(wait_for([&] { return dialog->chooser().current_run() != old_run; }));
        // The earlier flasher's last words arrive while the newer run goes on.
        ASSERT_TRUE(dialog->chooser().update_in_progress());
        ASSERT_NE(dialog->chooser().current_run(), old_run);
        emit dialog->chooser().ui_signals()->progress_update_signal(old_run, 99);
        emit dialog->chooser().ui_signals()->status_update_signal(
            old_run, QStringLiteral("迟到的状态"));
        emit dialog->chooser().ui_signals()->completion_signal(old_run, true);
        EXPECT_TRUE(dialog->chooser().update_in_progress());
        EXPECT_FALSE(second_chooser->is_completed);
        EXPECT_FALSE(log_of(*second_chooser).contains(QStringLiteral("迟到的状态")));
        EXPECT_NE(second_chooser->progress_bar->value(), 99);
        EXPECT_FALSE(first_guard && first_guard->isVisible());
        // The newer update still ends on its own.
        ASSERT_TRUE(wait_for([&] { return box_titled(QStringLiteral("固件更新成功")); }, 30000));
        ASSERT_EQ(peer->images().size(), 1u);
        EXPECT_EQ(peer->images()[0], system_image);
        expect_ended_disconnected();
    }

    TEST_F(AutoUpdateTest, DeviceWindowsBlockTheAskingThreadButNeverTheGuiThread)
    {
        RNLUpdates& d = make_dialog();
        d.chooser().set_update_support(test_update_support());
        // On the GUI thread the wait would never end: it refuses at once.
        EXPECT_FALSE(d.chooser().select_bootloader_device({ { "a", "A" }, { "b", "B" } }));

        std::atomic<bool> returned { false };
        bool shown = false;
        bool waited_meanwhile = false;
        // The window runs its own modal loop: it is answered from inside that loop.
        auto* timer = new QTimer(&timers);
        timer->start(10);
        QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
            auto* list = qobject_cast<TestSerialList*>(QApplication::activeModalWidget());
            if (!list)
                return;
            timer->stop();
            timer->deleteLater();
            shown = true;
            QTimer::singleShot(100, list, [&, list] {
                waited_meanwhile = !returned;
                list->reject();
            });
        });
        std::thread asker([&] {
            d.chooser().show_serial_devices_debug();
            returned = true;
        });
        EXPECT_TRUE(wait_for([&] { return returned.load(); }, 5000));
        asker.join();
        EXPECT_TRUE(shown);
        EXPECT_TRUE(waited_meanwhile);
    }

    /// The log's lines without their time stamps.
    QStringList log_lines(const AutoFirmwareProgressDialog& c)
    {
        QStringList lines;
        for (const QString& l : c.log_text->toPlainText().split('\n'))
            lines << l.section(QStringLiteral("] "), 1);
        return lines;
    }

    struct OrderCase
    {
        const char* name;
        bool refused_image; // the server's answer is a page, not an image
        const char* end_line;
    };

    class StatusOrder : public AutoUpdateTest, public ::testing::WithParamInterface<OrderCase>
    {
    };

    TEST_P(StatusOrder, ChooserLogListsTheRunsStatusesInTheOrderTheRunMadeThem)
    {
        const OrderCase& c = GetParam();
        if (c.refused_image) {
            HttpReply page =
                HttpReply::ok(QByteArray("<!DOCTYPE html><html>") + QByteArray(4096, 'x'));
            http.script(UpdateServerConfig::kSystemFirmwarePath, { page });
        }
        auto peer = std::make_shared<SessionsPeer>();
        emu = tester(emulator::Mode::normal, peer);
        AutoFirmwareProgressDialog& chooser = open_chooser();
        QPointer<AutoFirmwareProgressDialog> guard(&chooser);
        QStringList lines;
        QObject::connect(chooser.log_text, &QTextEdit::textChanged, &chooser,
            [&] { lines = log_lines(chooser); });
        prompts.answer_standard(QMessageBox::Ok);
        start(chooser, Kind::system);
        const QString end = QString::fromUtf8(c.end_line);
        ASSERT_TRUE(wait_for([&] { return lines.contains(end); }, 30000))
            << lines.join('\n').toStdString();
        idle(300); // what is still on its way
        // A page is refused by the download itself: its last word then is the download's failure.
        const int download_done = lines.indexOf(c.refused_image
                ? QStringLiteral("[1/5] 固件下载失败：网络连接异常，请检查网络连接")
                : QStringLiteral("[1/5] 固件下载完成（保存在内存中）"));
        ASSERT_GE(download_done, 0) << lines.join('\n').toStdString();
        if (c.refused_image) {
            EXPECT_LT(download_done, lines.indexOf(end)) << lines.join('\n').toStdString();
        } else {
            EXPECT_LT(download_done, lines.indexOf(QStringLiteral("[2/5] 检查固件文件")));
            EXPECT_LT(lines.indexOf(QStringLiteral("[2/5] 检查固件文件")),
                lines.indexOf(QStringLiteral("[3/5] 进入Bootloader模式")));
        }
        // The run's last word comes before the end that it leads to.
        const QString last_word =
            c.refused_image ? QStringLiteral("固件烧录失败") : QStringLiteral("固件烧录成功完成");
        ASSERT_TRUE(lines.contains(last_word));
        EXPECT_LT(lines.lastIndexOf(last_word), lines.indexOf(end))
            << lines.join('\n').toStdString();
        expect_ended_disconnected();
    }

    INSTANTIATE_TEST_SUITE_P(AutoUpdate, StatusOrder,
        ::testing::Values(OrderCase { "Success", false, "自动固件更新完成！" },
            OrderCase { "RefusedImage", true, "错误: 固件更新失败" }),
        [](const auto& info) { return std::string(info.param.name); });

    struct StopMoment
    {
        const char* name;
        const char* line; // the log line on which the user stops
    };

    class StopAtStart : public AutoUpdateTest, public ::testing::WithParamInterface<StopMoment>
    {
    };

    TEST_P(StopAtStart, StopsTheRunWhateverMomentOfItsStart)
    {
        const StopMoment& c = GetParam();
        auto peer = std::make_shared<SessionsPeer>();
        emu = tester(emulator::Mode::bootloader, peer);
        AutoFirmwareProgressDialog& chooser = open_chooser();
        const QString line = QString::fromUtf8(c.line);
        bool stopped = false;
        QObject::connect(chooser.log_text, &QTextEdit::textChanged, &chooser, [&] {
            if (stopped || !log_lines(chooser).contains(line))
                return;
            stopped = true;
            prompts.answer_standard(QMessageBox::Yes);
            chooser.cancel_btn->click();
        });
        start(chooser, Kind::system);
        ASSERT_TRUE(wait_for([&] { return stopped; }, 20000)) << log_of(chooser).toStdString();
        EXPECT_EQ(chooser.start_btn->text(), QStringLiteral("已停止"));
        expect_ended_disconnected();
        idle(1500); // long enough for a run left going to reach the tester
        EXPECT_EQ(peer->bytes_received(), 0) << log_of(chooser).toStdString();
        EXPECT_FALSE(dialog->chooser().flashers_alive());
        EXPECT_FALSE(box_titled(QStringLiteral("固件更新失败")));
        EXPECT_FALSE(box_titled(QStringLiteral("固件更新成功")));
    }

    INSTANTIATE_TEST_SUITE_P(AutoUpdate, StopAtStart,
        ::testing::Values(StopMoment { "BeforeTheStart", "正在启动系统固件更新流程..." },
            StopMoment { "RightAfterTheStart", "使用已连接设备开始烧录..." },
            StopMoment { "DuringTheDownload", "[1/5] 开始下载固件..." }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST_F(AutoUpdateTest, LateAnswerToTheFlashersChooserEndsTheUpdateAndNothingFreezes)
    {
        // A frozen GUI thread cannot fail a test: the watchdog ends the program instead.
        std::atomic<bool> finished { false };
        std::thread watchdog([&] {
            QDeadlineTimer deadline(40000);
            while (!finished && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!finished) {
                std::fprintf(stderr, "the GUI thread froze\n");
                std::_Exit(3);
            }
        });
        auto first_peer = std::make_shared<SessionsPeer>();
        auto second_peer = std::make_shared<SessionsPeer>();
        emu = tester(emulator::Mode::normal, first_peer);
        second = tester(emulator::Mode::normal, second_peer);
        AutoFirmwareProgressDialog& chooser = open_chooser();
        FlasherOptions o = fast_flasher(server);
        o.timings.detect_event_wait_s = 0.5;
        o.checkpoint = bring_up_second_bootloader();
        dialog->chooser().set_flasher_options(o);
        on_device_dialog([&](TestDeviceChooser& dlg) { pick(dlg, 0); }); // the auto-connect
        QPointer<TestDeviceChooser> flasher_window;
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++ticks;
            auto* dlg = qobject_cast<TestDeviceChooser*>(QApplication::activeModalWidget());
            if (!flasher_window && dlg
                && dlg->windowTitle() == QStringLiteral("选择Bootloader设备")) {
                flasher_window = dlg;
                // The engineer takes 2 s to choose.
                QTimer::singleShot(2000, &timers, [&] {
                    if (flasher_window && flasher_window->isVisible())
                        pick(*flasher_window, 0);
                });
            }
        });
        ticker.start(10);
        prompts.answer_standard(QMessageBox::Ok);
        start(chooser, Kind::kernel);
        ASSERT_TRUE(wait_for([&] { return box_titled(QStringLiteral("固件更新失败")); }, 30000))
            << log_of(chooser).toStdString();
        EXPECT_TRUE(flasher_window.data() != nullptr || log_of(chooser).contains("超时"));
        const int before = ticks;
        idle(2500); // past the engineer's late answer
        EXPECT_GT(ticks, before + 50); // the event loop kept running
        EXPECT_FALSE(flasher_window && flasher_window->isVisible());
        EXPECT_TRUE(log_of(chooser).contains(QStringLiteral("错误: 固件更新失败")));
        expect_ended_disconnected();
        EXPECT_TRUE(first_peer->images().empty());
        EXPECT_EQ(second_peer->bytes_received(), 0);
        finished = true;
        watchdog.join();
    }

} // namespace
} // namespace kvt::test
