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
            EXPECT_EQ(rec.count(QStringLiteral("超时: 未检测到Bootloader设备")), 0) << rec.dump();
            QString text = QString::fromUtf8(c.failure);
            text.replace(QStringLiteral("{other}"), other.port());
            text.replace(QStringLiteral("{own}"), first_name);
            EXPECT_EQ(rec.count(text), c.failure_count) << rec.dump();
            EXPECT_EQ(peers[1]->blocks_received(), 0);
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
    constexpr const char* kNotOwn = "无法确认本次更新的设备，已忽略其他Bootloader设备: {other}";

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
            // A cancelled choice says so (every attempt asks again), not a time-out.
            OwnTesterRow { "SystemChoiceCancelled", false, kNormal, 0.05, true, Choice::cancel,
                false, "用户取消了设备选择", 3 },
            OwnTesterRow { "KernelChoiceCancelled", true, kNormal, 0.05, true, Choice::cancel,
                false, "用户取消了设备选择", 1 },
            // No port that is the run's own: the run fails and says so.
            OwnTesterRow { "SystemOwnNeverComesBack", false, kNormal, 0.05, false, Choice::own,
                true, kNotOwn, 3 },
            OwnTesterRow { "KernelOwnNeverComesBack", true, kNormal, 0.05, false, Choice::own, true,
                kNotOwn, 1 },
            OwnTesterRow { "SystemBootloaderPortGone", false, kBoot, 0.05, false, Choice::own, true,
                kNotOwn, 3 },
            OwnTesterRow { "KernelBootloaderPortGone", true, kBoot, 0.05, false, Choice::own, true,
                "未找到本次更新的设备: {own}", 1 }),
        [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvt::test
