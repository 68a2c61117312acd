// The chosen tester taken away between the hand-over and the update's start, and another tester
// put in its place under its port name, where nothing but the name ties the port to the chosen
// tester: no serial number of its own, and no USB path, or one USB socket for both. The update
// must not send the other tester anything of an update; it fails saying why.
#include "auto_firmware_progress_dialog.h"
#include "emulated_bootloader.h"
#include "sessions_peer.h"
#include "updates_fixture.h"

#include <QPointer>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvt::test {
namespace {

    enum class SwapUsb {
        none, ///< the platform lists no USB path or USB serial number
        same_socket, ///< one USB path for both (the same socket), USB serial numbers their own
    };

    enum class SwapKind { system, kernel };

    struct SwapRow
    {
        SwapUsb usb;
        SwapKind kind;
        bool other_gives_sn; ///< the other tester answers the serial-number query
    };

    std::string swap_row_name(const ::testing::TestParamInfo<SwapRow>& info)
    {
        const SwapRow& r = info.param;
        return std::string(r.usb == SwapUsb::none ? "NoUsb" : "SameSocket")
            + (r.kind == SwapKind::system ? "_System" : "_Kernel")
            + (r.other_gives_sn ? "_OtherGivesSn" : "_OtherGivesNone");
    }

    /// What tells the two testers of the return-wait table apart.
    enum class ReturnIdentity {
        none, ///< no serial number of their own, no USB path or USB serial number
        sn_only, ///< their own serial numbers only
        usb_and_sn, ///< both, in sockets of their own
    };

    class SwapBench : public UpdatesFixture
    {
    protected:
        void SetUp() override
        {
            UpdatesFixture::SetUp();
            image = make_image(6 * 1024 + 11, 3);
            http.script(UpdateServerConfig::kSystemFirmwarePath, { HttpReply::ok(image) });
            http.script(UpdateServerConfig::kKernelFirmwarePath, { HttpReply::ok(image) });
            server.file_port = http.port();
        }

        void TearDown() override
        {
            dialog.reset();
            UpdatesFixture::TearDown();
        }

        /// The fast flasher options with two drain passes, as the full update's swaps take them.
        FlasherOptions swap_flasher_options() const
        {
            FlasherOptions options = fast_flasher_options(server);
            options.timings.drain_passes = 2;
            return options;
        }

        /// Opens the updates dialog on the host's tester, confirms the update and returns the
        /// update chooser it opens (null when none opened). The dialog is `*dialog`.
        AutoFirmwareProgressDialog* start_update(
            const FlasherOptions& options, bool full_update_waits = true)
        {
            RNLUpdates& d = make_dialog();
            d.chooser().set_update_support(test_update_support());
            d.chooser().set_flasher_options(options);
            if (full_update_waits)
                d.chooser().set_auto_update_timings(fast_auto_update_timings(3000));
            d.show();
            d._start_confirmed_firmware_update();
            if (!wait_for([&] { return d.chooser().auto_firmware_progress != nullptr; }))
                return nullptr;
            return d.chooser().auto_firmware_progress;
        }

        /// Answers the update's questions (taking the tester when asked, as an engineer with
        /// nothing to confirm it by does), starts the full update and waits for its end; false
        /// when it did not end.
        bool run_full_update(AutoFirmwareProgressDialog* chooser, bool asked_to_take)
        {
            if (asked_to_take)
                prompts.answer_standard(QMessageBox::Yes);
            prompts.answer_standard(QMessageBox::Ok);
            chooser->full_update_btn->click();
            const bool ended = wait_for(
                [&] {
                    return box_titled(QStringLiteral("全更新成功"))
                        || box_titled(QStringLiteral("全更新失败"));
                },
                20000);
            if (!ended || !wait_for([&] { return !dialog->chooser().update_in_progress(); }, 10000))
                return false;
            idle(50);
            return true;
        }

        /// The chosen tester (normal mode) and a second one in `second_mode`, unplugged, that
        /// comes up at once when re-enumerated; both with the identity the row gives.
        void make_two_testers(std::shared_ptr<SessionsPeer> own,
            std::shared_ptr<SessionsPeer> other, emulator::Mode second_mode,
            ReturnIdentity identity)
        {
            const bool usb = identity == ReturnIdentity::usb_and_sn;
            emu = make_bootloader_tester(enumerator.get(), emulator::Mode::normal, std::move(own),
                usb ? QStringLiteral("1-2") : QString(), usb ? QStringLiteral("U-A") : QString());
            emu->set_live_period(0.002);
            second = make_bootloader_tester(enumerator.get(), second_mode, std::move(other),
                usb ? QStringLiteral("1-3") : QString(), usb ? QStringLiteral("U-B") : QString());
            if (identity == ReturnIdentity::none) {
                emu->set_sn_reply(emulator::Reply::none);
                second->set_sn_reply(emulator::Reply::none);
            } else {
                emu->set_serial_number("KVT0001A");
                second->set_serial_number("KVT0002B");
            }
            second->unplug();
            second->set_reenumerate_delay(0.0);
        }

        /// Brings the second tester up in `mode` under `port` and waits (up to 5 s) until it is
        /// listed there. Any thread: a flasher checkpoint calls it, so it cannot wait on events.
        void bring_up_second_as(const QString& port, emulator::Mode mode)
        {
            second->set_next_port_path(port);
            second->reenumerate(mode);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!(second->plugged() && second->port() == port)
                && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

        bool box_titled(const QString& title) const
        {
            for (const auto& b : boxes())
                if (b.title == title)
                    return true;
            return false;
        }

        QByteArray image;
    };

    class ChosenTesterSwap : public SwapBench, public ::testing::WithParamInterface<SwapRow>
    {
    };

    TEST_P(ChosenTesterSwap, TheOtherTesterUnderTheChosenOnesNameGetsNothing)
    {
        const SwapRow& r = GetParam();
        const bool usb = r.usb == SwapUsb::same_socket;
        auto own_peer = std::make_shared<SessionsPeer>(prompt_script(0.02));
        auto other_peer = std::make_shared<SessionsPeer>(prompt_script(0.02));
        // The chosen tester gives no serial number of its own.
        emu = make_bootloader_tester(enumerator.get(), emulator::Mode::normal, own_peer,
            usb ? QStringLiteral("1-2") : QString(), usb ? QStringLiteral("U-A") : QString());
        emu->set_live_period(0.002);
        emu->set_sn_reply(emulator::Reply::none);
        const QString own_port = emu->port();
        host->connect_normal(own_port);
        ASSERT_TRUE(host->api);

        AutoFirmwareProgressDialog* chooser = start_update(fast_flasher_options(server), false);
        ASSERT_TRUE(chooser);
        RNLUpdates& d = *dialog;
        QPointer<AutoFirmwareProgressDialog> guard(chooser);
        QString log;
        QObject::connect(chooser->log_text, &QTextEdit::textChanged, chooser,
            [&] { log = chooser->log_text->toPlainText(); });

        // The engineer unplugs the chosen tester and plugs another one into its place: the
        // system gives it the name the chosen one has left.
        emu->unplug();
        second = make_bootloader_tester(enumerator.get(), emulator::Mode::normal, other_peer,
            usb ? QStringLiteral("1-2") : QString(), usb ? QStringLiteral("U-B") : QString());
        if (r.other_gives_sn)
            second->set_serial_number("KVT0002B");
        else
            second->set_sn_reply(emulator::Reply::none);
        second->unplug();
        second->set_next_port_path(own_port);
        second->reenumerate(emulator::Mode::normal);
        ASSERT_TRUE(wait_for([&] { return second->plugged() && second->port() == own_port; }));
        std::atomic<int> commands_to_other { 0 };
        second->set_mode_command_hook([&commands_to_other](int) { ++commands_to_other; });

        // Asked whether to take the other tester: no.
        prompts.answer_standard(QMessageBox::No);
        prompts.answer_standard(QMessageBox::Ok);
        (r.kind == SwapKind::system ? chooser->start_btn : chooser->kernel_btn)->click();

        auto failed = [&] {
            return box_titled(QStringLiteral("固件更新失败"))
                || (guard && !guard->is_updating()
                    && guard->start_btn->text() == QStringLiteral("更新失败"));
        };
        ASSERT_TRUE(
            wait_for([&] { return box_titled(QStringLiteral("固件更新成功")) || failed(); }, 20000))
            << log.toStdString();
        ASSERT_TRUE(wait_for([&] { return !d.chooser().update_in_progress(); }, 10000));
        idle(50);

        EXPECT_EQ(commands_to_other.load(), 0) << log.toStdString();
        EXPECT_EQ(other_peer->bytes_received(), 0) << log.toStdString();
        EXPECT_TRUE(second->bootloader_bytes().isEmpty()) << log.toStdString();
        EXPECT_FALSE(second->fastboot());
        EXPECT_FALSE(box_titled(QStringLiteral("固件更新成功"))) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("未找到所选的测试仪"))) << log.toStdString();
    }

    INSTANTIATE_TEST_SUITE_P(Updates, ChosenTesterSwap,
        ::testing::Values(SwapRow { SwapUsb::none, SwapKind::system, true },
            SwapRow { SwapUsb::none, SwapKind::system, false },
            SwapRow { SwapUsb::none, SwapKind::kernel, true },
            SwapRow { SwapUsb::same_socket, SwapKind::system, true },
            SwapRow { SwapUsb::same_socket, SwapKind::kernel, false }),
        swap_row_name);

    // After the system image the chosen tester restarts: its bootloader port goes, and before
    // the wait's first look another tester's bootloader is given that port's name.
    TEST_F(SwapBench, AnotherBootloaderUnderTheChosenOnesBootloaderNameGetsNoKernel)
    {
        auto own_peer = std::make_shared<SessionsPeer>(
            prompt_script(0.02), Restart::after_each_image, 0.03, 0.3);
        auto other_peer = std::make_shared<SessionsPeer>(prompt_script(0.02));
        emu = make_bootloader_tester(enumerator.get(), emulator::Mode::normal, own_peer);
        emu->set_live_period(0.002);
        emu->set_serial_number("KVT0001A");
        host->connect_normal(emu->port());
        ASSERT_TRUE(host->api);
        second = make_bootloader_tester(enumerator.get(), emulator::Mode::bootloader, other_peer);
        second->unplug();

        AutoFirmwareProgressDialog* chooser = start_update(swap_flasher_options());
        ASSERT_TRUE(chooser);
        RNLUpdates& d = *dialog;
        QString log;
        QObject::connect(chooser->log_text, &QTextEdit::textChanged, chooser,
            [&] { log = chooser->log_text->toPlainText(); });

        QString own_boot_port;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (emu->plugged() && emu->mode() == emulator::Mode::bootloader)
                own_boot_port = emu->port();
            if (own_peer->images().empty() || own_boot_port.isEmpty() || emu->plugged())
                return;
            watch.stop();
            second->set_next_port_path(own_boot_port);
            second->reenumerate(emulator::Mode::bootloader);
        });
        watch.start(1);
        prompts.answer_standard(QMessageBox::Ok);
        chooser->full_update_btn->click();

        ASSERT_TRUE(wait_for(
            [&] {
                return box_titled(QStringLiteral("全更新成功"))
                    || box_titled(QStringLiteral("全更新失败"));
            },
            20000))
            << log.toStdString();
        ASSERT_TRUE(wait_for([&] { return !d.chooser().update_in_progress(); }, 10000));
        idle(50);
        watch.stop();

        EXPECT_EQ(other_peer->bytes_received(), 0) << log.toStdString();
        EXPECT_TRUE(second->bootloader_bytes().isEmpty()) << log.toStdString();
        if (box_titled(QStringLiteral("全更新成功"))) {
            EXPECT_EQ(own_peer->images().size(), 2u) << log.toStdString();
        }
    }

    // A second tester on the bench beside the chosen one from before the update: nothing of the
    // update goes to it, not even the serial-number query, through both images and the wait.
    TEST_F(SwapBench, ATesterBesideTheChosenOneFromTheStartIsNeverAsked)
    {
        auto own_peer = std::make_shared<SessionsPeer>(
            prompt_script(0.02), Restart::after_each_image, 0.03, 0.1);
        auto other_peer = std::make_shared<SessionsPeer>(prompt_script(0.02));
        emu = make_bootloader_tester(enumerator.get(), emulator::Mode::normal, own_peer);
        emu->set_live_period(0.002);
        emu->set_serial_number("KVT0001A");
        second = make_bootloader_tester(enumerator.get(), emulator::Mode::normal, other_peer);
        second->set_serial_number("KVT0002B");
        host->connect_normal(emu->port());
        ASSERT_TRUE(host->api);

        AutoFirmwareProgressDialog* chooser = start_update(swap_flasher_options());
        ASSERT_TRUE(chooser);
        RNLUpdates& d = *dialog;
        QString log;
        QObject::connect(chooser->log_text, &QTextEdit::textChanged, chooser,
            [&] { log = chooser->log_text->toPlainText(); });
        prompts.answer_standard(QMessageBox::Ok);
        chooser->full_update_btn->click();

        ASSERT_TRUE(wait_for(
            [&] {
                return box_titled(QStringLiteral("全更新成功"))
                    || box_titled(QStringLiteral("全更新失败"));
            },
            20000))
            << log.toStdString();
        ASSERT_TRUE(wait_for([&] { return !d.chooser().update_in_progress(); }, 10000));
        idle(50);
        second->drain_host();
        EXPECT_TRUE(box_titled(QStringLiteral("全更新成功"))) << log.toStdString();
        EXPECT_EQ(own_peer->images().size(), 2u);
        EXPECT_TRUE(second->host_frames().empty())
            << second->host_frames().size() << " frames, first cmd "
            << (second->host_frames().empty() ? 0 : second->host_frames().front().cmd);
    }

    /// When the second tester is given the name of the bootloader port the chosen one left.
    enum class NameTaken {
        at_run_end, ///< before the wait begins (the run's end, on its thread)
        in_wait, ///< right after the wait has begun, before its first look
    };

    struct ReturnRow
    {
        ReturnIdentity identity;
        NameTaken taken;
    };

    class ReturnWaitSwap : public SwapBench, public ::testing::WithParamInterface<ReturnRow>
    {
    };

    // Full update: the chosen tester stays in its bootloader after the system image, so the
    // kernel image goes over that port; in the middle of it the tester drops off to restart,
    // and the run goes back to the wait. Right then (before the wait begins, or just after) a
    // second tester is plugged in and given the name of the bootloader port the chosen one
    // left. A name the wait never saw the chosen tester on says nothing of it: the second
    // tester gets no mode command and no image.
    TEST_P(ReturnWaitSwap, TheTesterGivenTheLeftBootloaderNameIsNeverWritten)
    {
        const ReturnRow& r = GetParam();
        auto own_peer = std::make_shared<SessionsPeer>(
            prompt_script(0.02), Restart::drops_in_second_image, 0.03, 0.3);
        auto other_peer = std::make_shared<SessionsPeer>(prompt_script(0.02));
        make_two_testers(own_peer, other_peer, emulator::Mode::normal, r.identity);
        std::atomic<int> commands_to_other { 0 };
        second->set_mode_command_hook([&commands_to_other](int) { ++commands_to_other; });
        host->connect_normal(emu->port());
        ASSERT_TRUE(host->api);

        std::atomic<bool> brought_up { false };
        std::mutex boot_port_mutex;
        QString own_boot_port; // guarded by boot_port_mutex
        auto bring_up_under_boot_name = [&] {
            std::lock_guard<std::mutex> g(boot_port_mutex);
            if (own_boot_port.isEmpty() || brought_up.exchange(true))
                return;
            bring_up_second_as(own_boot_port, emulator::Mode::normal);
        };
        FlasherOptions options = swap_flasher_options();
        options.checkpoint = [&](const char* point) {
            const std::string at(point);
            const bool in_boot = emu->plugged() && emu->mode() == emulator::Mode::bootloader;
            if (at == "transfer" && in_boot) {
                std::lock_guard<std::mutex> g(boot_port_mutex);
                own_boot_port = emu->port();
            }
            // The end of the run that lost the tester: the wait has not begun.
            if (r.taken == NameTaken::at_run_end && at == "ending" && own_peer->images().size() == 1
                && !in_boot)
                bring_up_under_boot_name();
        };

        AutoFirmwareProgressDialog* chooser = start_update(options);
        ASSERT_TRUE(chooser);
        QString log;
        QObject::connect(chooser->log_text, &QTextEdit::textChanged, chooser, [&] {
            log = chooser->log_text->toPlainText();
            // The line that says the run goes back to the wait comes as the wait begins.
            if (r.taken == NameTaken::in_wait && log.contains(QStringLiteral("重新等待设备")))
                QTimer::singleShot(0, chooser, bring_up_under_boot_name);
        });
        // Without anything to confirm it by, the engineer is asked to take the tester.
        ASSERT_TRUE(run_full_update(chooser, r.identity == ReturnIdentity::none))
            << log.toStdString();
        ASSERT_TRUE(brought_up.load()) << log.toStdString();

        EXPECT_EQ(commands_to_other.load(), 0) << log.toStdString();
        EXPECT_EQ(other_peer->bytes_received(), 0) << log.toStdString();
        EXPECT_TRUE(second->bootloader_bytes().isEmpty()) << log.toStdString();
        EXPECT_FALSE(second->fastboot());
        if (box_titled(QStringLiteral("全更新成功"))) {
            EXPECT_EQ(own_peer->images().size(), 2u) << log.toStdString();
        } else {
            // Only a tester with nothing to recognise it by is lost after its restart.
            EXPECT_EQ(r.identity, ReturnIdentity::none) << log.toStdString();
        }
    }

    std::string return_row_name(const ::testing::TestParamInfo<ReturnRow>& info)
    {
        static const char* const ids[] = { "NoIdentity", "SnOnly", "UsbAndSn" };
        static const char* const moments[] = { "_NameTakenAtRunEnd", "_NameTakenInWait" };
        return std::string(ids[static_cast<int>(info.param.identity)])
            + moments[static_cast<int>(info.param.taken)];
    }

    std::vector<ReturnRow> return_rows()
    {
        std::vector<ReturnRow> rows;
        for (NameTaken taken : { NameTaken::at_run_end, NameTaken::in_wait })
            for (ReturnIdentity id :
                { ReturnIdentity::none, ReturnIdentity::sn_only, ReturnIdentity::usb_and_sn })
                rows.push_back({ id, taken });
        return rows;
    }

    INSTANTIATE_TEST_SUITE_P(
        Updates, ReturnWaitSwap, ::testing::ValuesIn(return_rows()), return_row_name);

    class RebuildSwap : public SwapBench, public ::testing::WithParamInterface<ReturnIdentity>
    {
    };

    // Full update: the chosen tester stays in its bootloader after the system image, and the
    // wait finds it there. As the kernel phase begins (before its connection is rebuilt), the
    // chosen tester leaves and a second tester's bootloader is given that port's name. What is
    // on the name afterwards says nothing of the chosen tester: the second tester gets no
    // kernel, and the update fails.
    TEST_P(RebuildSwap, TheBootloaderGivenTheChosenOnesNameGetsNoKernel)
    {
        const ReturnIdentity identity = GetParam();
        auto own_peer = std::make_shared<SessionsPeer>(prompt_script(0.02), Restart::never);
        auto other_peer = std::make_shared<SessionsPeer>(prompt_script(0.02));
        make_two_testers(own_peer, other_peer, emulator::Mode::bootloader, identity);
        host->connect_normal(emu->port());
        ASSERT_TRUE(host->api);

        AutoFirmwareProgressDialog* chooser = start_update(swap_flasher_options());
        ASSERT_TRUE(chooser);

        bool swapped = false;
        auto swap = [&] {
            if (swapped || !emu->plugged() || emu->mode() != emulator::Mode::bootloader)
                return;
            swapped = true;
            const QString own_boot_port = emu->port();
            emu->unplug();
            bring_up_second_as(own_boot_port, emulator::Mode::bootloader);
        };
        QString log;
        QObject::connect(chooser->log_text, &QTextEdit::textChanged, chooser, [&] {
            log = chooser->log_text->toPlainText();
            // The kernel phase has begun on the tester the wait saw in its bootloader.
            if (!swapped && log.contains(QStringLiteral("正在更新内核")))
                QTimer::singleShot(0, chooser, swap);
        });
        // Without anything to confirm it by, the engineer is asked to take the tester.
        ASSERT_TRUE(run_full_update(chooser, identity == ReturnIdentity::none))
            << log.toStdString();
        ASSERT_TRUE(swapped) << log.toStdString();

        EXPECT_EQ(other_peer->bytes_received(), 0) << log.toStdString();
        EXPECT_TRUE(second->bootloader_bytes().isEmpty()) << log.toStdString();
        EXPECT_TRUE(box_titled(QStringLiteral("全更新失败"))) << log.toStdString();
        EXPECT_EQ(own_peer->images().size(), 1u);
    }

    std::string identity_name(const ::testing::TestParamInfo<ReturnIdentity>& info)
    {
        static const char* const ids[] = { "NoIdentity", "SnOnly", "UsbAndSn" };
        return ids[static_cast<int>(info.param)];
    }

    INSTANTIATE_TEST_SUITE_P(Updates, RebuildSwap,
        ::testing::Values(
            ReturnIdentity::none, ReturnIdentity::sn_only, ReturnIdentity::usb_and_sn),
        identity_name);

} // namespace
} // namespace kvt::test
