// The flashers write only into the tester their run began on, with other testers attached: a
// bootloader port that was listed before the run's first bootloader or fastboot command is
// never taken, nor offered in the device choice; a run that began in bootloader mode keeps its
// port; and a run that cannot find its own tester fails and says why.
#include "auto_kernel_flasher.h"
#include "bootloader_api.h"
#include "flasher_pty_fixture.h"
#include "pd_varkel.h"

#include <QDeadlineTimer>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace kvt::test {
namespace {

    enum class Choice { own, cancel };

    struct OwnTesterRow
    {
        const char* name;
        bool kernel;
        emulator::Mode own_mode;
        /// Seconds the run's tester takes to come back as a bootloader after its command.
        double own_reenumerate_s;
        /// A third tester enters its bootloader while the run detects, beside the run's own.
        bool third_tester = false;
        Choice choice = Choice::own;
        /// The run's own tester vanishes (in bootloader mode: before the run; in normal mode:
        /// it does not come back from its command within the test).
        bool own_gone = false;
        /// The failure's text (its start), and how often it shows; none: the run succeeds.
        const char* failure = nullptr;
        int failure_count = 0;
    };

    class OwnTester : public FlasherPtyTest, public ::testing::WithParamInterface<OwnTesterRow>
    {
    };

    TEST_P(OwnTester, OnlyTheRunsOwnTesterIsWritten)
    {
        const OwnTesterRow& c = GetParam();
        options.timings.detect_timeout_s = 1.0;
        options.timings.detect_event_wait_s = 2.0;
        // Listed first: the port a careless entry would take.
        emulator::KvtEmulator& other = add_tester(emulator::Mode::bootloader);
        emulator::KvtEmulator& own = add_tester(c.own_mode, nullptr, 0.2);
        own.set_reenumerate_delay(c.own_gone ? 60.0 : c.own_reenumerate_s);
        emulator::KvtEmulator* third =
            c.third_tester ? &add_tester(emulator::Mode::normal) : nullptr;
        if (c.own_mode == emulator::Mode::normal)
            handle = std::make_shared<PDVarkel>(own.port(), 921600, true);
        else
            handle = BootloaderAPI::open_port(own.port());
        const QString first_name = own.port();
        if (c.own_gone && c.own_mode == emulator::Mode::bootloader) {
            own.reenumerate(emulator::Mode::bootloader);
            ASSERT_TRUE(wait_for([&] { return !own.plugged(); }));
        }

        std::atomic<bool> third_sent { false };
        options.checkpoint = [&](const char* point) {
            if (!third || std::string(point) != "detect" || third_sent.exchange(true))
                return;
            // Both come up as bootloaders before the detection's first look.
            third->reenumerate(emulator::Mode::bootloader);
            QDeadlineTimer deadline(5000);
            while (!deadline.hasExpired()
                && !(own.plugged() && own.mode() == emulator::Mode::bootloader && third->plugged()
                    && third->mode() == emulator::Mode::bootloader))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        AutoFirmwareFlasher& f = c.kernel
            ? static_cast<AutoFirmwareFlasher&>(
                make_flasher<AutoKernelFlasher>(handle->port(), handle->kvt_protocol()))
            : make_flasher(handle->port(), handle->kvt_protocol());
        std::mutex offered_mutex;
        std::vector<std::set<QString>> offered; // guarded by offered_mutex
        f.set_multi_device_callback([&](const std::vector<DevicePair>& devices) {
            std::set<QString> names;
            for (const DevicePair& d : devices)
                names.insert(d.first);
            std::lock_guard<std::mutex> g(offered_mutex);
            offered.push_back(names);
            return c.choice == Choice::own ? std::optional<QString>(own.port())
                                           : std::optional<QString>();
        });

        ASSERT_TRUE(f.start_auto_flash());
        const QByteArray image = c.kernel ? kernel_image : system_image;
        if (!c.failure) {
            ASSERT_TRUE(wait_success()) << rec.dump();
            ASSERT_TRUE(peers[1]->wait_complete(2.0)) << rec.dump();
            EXPECT_EQ(peers[1]->image(), image);
            EXPECT_EQ(handle->port()->port(), own.port());
        } else {
            expect_one_failure();
            QString text = QString::fromUtf8(c.failure);
            text.replace(QStringLiteral("{other}"), other.port());
            text.replace(QStringLiteral("{own}"), first_name);
            text.replace(QStringLiteral("{label}"), f.chosen_tester().label());
            EXPECT_EQ(rec.count(text), c.failure_count) << rec.dump();
            // The completion carries why, for the failure box.
            EXPECT_EQ(f.failure_cause(), text);
            EXPECT_EQ(peers[1]->blocks_received(), 0);
            if (c.choice == Choice::cancel) {
                EXPECT_FALSE(rec.any_starting(QStringLiteral("[第2次尝试]"))) << rec.dump();
                std::lock_guard<std::mutex> g(offered_mutex);
                EXPECT_EQ(offered.size(), 1u) << "the engineer is asked once";
            }
        }
        // The other testers get nothing: not opened, not a byte.
        EXPECT_EQ(peers[0]->blocks_received(), 0);
        EXPECT_TRUE(other.bootloader_bytes().isEmpty()) << rec.dump();
        EXPECT_EQ(other.line_settings().baud, 0) << rec.dump();
        std::lock_guard<std::mutex> g(offered_mutex);
        if (third) {
            EXPECT_EQ(peers[2]->blocks_received(), 0);
            EXPECT_TRUE(third->bootloader_bytes().isEmpty());
            // Only the ports that came up after the command are offered.
            ASSERT_FALSE(offered.empty()) << rec.dump();
            for (const std::set<QString>& names : offered)
                EXPECT_EQ(names, (std::set<QString> { own.port(), third->port() }));
        } else {
            EXPECT_TRUE(offered.empty()) << rec.dump();
        }
    }

    constexpr auto kNormal = emulator::Mode::normal;
    constexpr auto kBoot = emulator::Mode::bootloader;
    constexpr const char* kNotOwn = "未找到所选的测试仪 {label}，已忽略其他设备: {other}";
    /// A tester recorded in its bootloader on a port without USB path or serial number.
    constexpr const char* kNotOwnUnrecognisable =
        "未找到所选的测试仪 {label}（它没有序列号，串口也没有"
        "USB路径或USB序列号，无法确认），已忽略其他设备: {other}";

    INSTANTIATE_TEST_SUITE_P(Flashers, OwnTester,
        ::testing::Values(
            // A second tester already in its bootloader.
            OwnTesterRow { "SystemBesideABootloader", false, kNormal, 0.05 },
            OwnTesterRow { "KernelBesideABootloader", true, kNormal, 0.05 },
            // The run's tester comes back slowly: the other one is listed all the while.
            OwnTesterRow { "SystemSlowReenumeration", false, kNormal, 0.6 },
            OwnTesterRow { "KernelSlowReenumeration", true, kNormal, 0.6 },
            // Begun in bootloader mode: its own port, not the first one listed.
            OwnTesterRow { "SystemFromItsBootloader", false, kBoot, 0.05 },
            OwnTesterRow { "KernelFromItsBootloader", true, kBoot, 0.05 },
            // Two new bootloaders: the choice offers only those.
            OwnTesterRow { "SystemChoiceOfNewPorts", false, kNormal, 0.05, true },
            OwnTesterRow { "KernelChoiceOfNewPorts", true, kNormal, 0.05, true },
            // A cancelled choice says so, not a time-out, and ends the run: no attempt follows.
            OwnTesterRow { "SystemChoiceCancelled", false, kNormal, 0.05, true, Choice::cancel,
                false, "用户取消了设备选择", 1 },
            OwnTesterRow { "KernelChoiceCancelled", true, kNormal, 0.05, true, Choice::cancel,
                false, "用户取消了设备选择", 1 },
            // No port that is the run's own: the run fails and says so.
            OwnTesterRow { "SystemOwnNeverComesBack", false, kNormal, 0.05, false, Choice::own,
                true, kNotOwn, 3 },
            OwnTesterRow { "KernelOwnNeverComesBack", true, kNormal, 0.05, false, Choice::own, true,
                kNotOwn, 1 },
            OwnTesterRow { "SystemBootloaderPortGone", false, kBoot, 0.05, false, Choice::own, true,
                kNotOwnUnrecognisable, 3 },
            OwnTesterRow { "KernelBootloaderPortGone", true, kBoot, 0.05, false, Choice::own, true,
                kNotOwnUnrecognisable, 1 }),
        [](const auto& info) { return std::string(info.param.name); });

    // Another tester's bootloader that comes up after the run's command. What tells it from the
    // run's own: while the run's normal-mode port is still listed nothing that comes up is the
    // run's; a USB path or serial number decides where the platform gives them.
    struct LateRow
    {
        const char* name;
        bool kernel;
        /// Seconds from the command until the run's normal port goes, and then until its
        /// bootloader comes up.
        double own_leaves_s, own_gap_s;
        /// Seconds from the command until the other tester's bootloader comes up.
        double other_after_s;
        /// USB paths (own, other) and serial numbers; empty: none.
        const char* own_usb = "";
        const char* other_usb = "";
        const char* own_serial = "";
        const char* other_serial = "";
    };

    class LateOtherBootloader : public FlasherPtyTest, public ::testing::WithParamInterface<LateRow>
    {
    };

    TEST_P(LateOtherBootloader, IsNeverTakenForTheRunsOwn)
    {
        const LateRow& c = GetParam();
        emulator::KvtEmulator& own = add_tester(emulator::Mode::normal, nullptr, 0.0,
            QString::fromUtf8(c.own_usb), QString::fromUtf8(c.own_serial));
        own.set_restart_delay(c.own_leaves_s);
        own.set_reenumerate_delay(c.own_gap_s);
        emulator::KvtEmulator& other = add_tester(emulator::Mode::bootloader, nullptr, 0.0,
            QString::fromUtf8(c.other_usb), QString::fromUtf8(c.other_serial));
        other.unplug();
        other.set_reenumerate_delay(0.0);

        // The other tester comes up a set time after the command reached the run's tester.
        std::mutex m;
        std::condition_variable cv;
        bool commanded = false; // guarded by m
        bool quit = false; // guarded by m
        own.set_mode_command_hook([&](int) {
            std::lock_guard<std::mutex> g(m);
            commanded = true;
            cv.notify_all();
        });
        std::thread bring_up([&] {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return commanded || quit; });
            if (quit)
                return;
            const bool stopped = cv.wait_for(
                lock, std::chrono::duration<double>(c.other_after_s), [&] { return quit; });
            lock.unlock();
            if (!stopped)
                other.reenumerate(emulator::Mode::bootloader);
        });

        struct Join
        {
            std::thread& t;
            std::mutex& m;
            std::condition_variable& cv;
            bool& quit;

            ~Join()
            {
                {
                    std::lock_guard<std::mutex> g(m);
                    quit = true;
                }
                cv.notify_all();
                t.join();
            }
        } join { bring_up, m, cv, quit };

        handle = std::make_shared<PDVarkel>(own.port(), 921600, true);
        AutoFirmwareFlasher& f = c.kernel
            ? static_cast<AutoFirmwareFlasher&>(
                make_flasher<AutoKernelFlasher>(handle->port(), handle->kvt_protocol()))
            : make_flasher(handle->port(), handle->kvt_protocol());
        std::atomic<int> asked { 0 };
        f.set_multi_device_callback([&](const std::vector<DevicePair>&) {
            ++asked;
            return std::optional<QString>();
        });
        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_success()) << rec.dump();
        ASSERT_TRUE(peers[0]->wait_complete(2.0)) << rec.dump();
        EXPECT_EQ(peers[0]->image(), c.kernel ? kernel_image : system_image);
        EXPECT_EQ(handle->port()->port(), own.port());
        // It came up, and got nothing: not opened, not a byte, not offered.
        EXPECT_TRUE(other.plugged());
        EXPECT_EQ(peers[1]->blocks_received(), 0);
        EXPECT_TRUE(other.bootloader_bytes().isEmpty()) << rec.dump();
        EXPECT_EQ(other.line_settings().baud, 0) << rec.dump();
        EXPECT_EQ(asked, 0);
    }

    INSTANTIATE_TEST_SUITE_P(Flashers, LateOtherBootloader,
        ::testing::Values(
            // Up 0.05 s after the command, while the run's tester is still in normal mode.
            LateRow { "SystemWhileTheRunsPortIsListed", false, 0.4, 0.1, 0.05 },
            LateRow { "KernelWhileTheRunsPortIsListed", true, 0.4, 0.1, 0.05 },
            // Up after the run's port left, before its bootloader came: only the USB path
            // tells them apart.
            LateRow { "SystemInTheGapOnAnotherUsbPath", false, 0.1, 0.4, 0.25, "1-2", "1-3" },
            LateRow { "KernelInTheGapOnAnotherUsbPath", true, 0.1, 0.4, 0.25, "1-2", "1-3" },
            // The run's bootloader comes up the moment its normal port goes, between two looks:
            // the timing cannot tell, its serial number equal in both modes does.
            LateRow {
                "SystemOwnSerialBetweenTwoLooks", false, 0.2, 0.0, 0.05, "", "", "SN-A", "SN-B" },
            LateRow { "KernelOwnUsbPathBetweenTwoLooks", true, 0.2, 0.0, 0.05, "1-2", "1-3" }),
        [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvt::test
