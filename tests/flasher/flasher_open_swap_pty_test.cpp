// Between the look that found the chosen tester's port and the open of that port by name the
// flashers wait (before taking an existing bootloader, while the port object is closed, between
// the connect's tries). In that wait the chosen tester is unplugged and another one is given
// its port name. Whatever the platform and the testers tell, the other tester gets no mode
// command, no bootloader byte and no image, and the run fails saying why.
#include "auto_kernel_flasher.h"
#include "bootloader_api.h"
#include "flasher_pty_fixture.h"
#include "pd_varkel.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace kvt::test {
namespace {

    /// Where the run waits when the name changes hands.
    enum class OpenWait {
        existing_bootloader, ///< system flasher: before taking the bootloader port it found
        /// the same on the retry, for a bootloader port taken by timing (it came up while the
        /// run looked on after the tester's normal port had left)
        existing_bootloader_by_timing,
        kernel_normal_entry, ///< kernel flasher: the close before reopening the normal port
        kernel_existing_bootloader, ///< kernel flasher: the close before reopening the bootloader
        retry_reconnect, ///< system flasher's retry: between a failed open and the next try
        after_detection, ///< system flasher: the close before opening the bootloader it detected
    };

    /// What tells the two testers apart.
    enum class Telling {
        usb_path_and_serial, ///< own USB sockets and USB serial numbers, and their own SNs
        usb_serial_only, ///< USB serial numbers (no USB path), and their own SNs
        sn_only, ///< the serial number each gives over the link, nothing from the platform
        neither, ///< nothing at all
    };

    struct OpenSwapRow
    {
        OpenWait wait;
        Telling telling;
    };

    std::string open_swap_name(const OpenSwapRow& r)
    {
        static const char* wait[] = { "ExistingBootloader", "ExistingBootloaderByTiming",
            "KernelNormalEntry", "KernelExistingBootloader", "RetryReconnect", "AfterDetection" };
        static const char* telling[] = { "UsbPathAndSerial", "UsbSerialOnly", "SnOnly", "Neither" };
        return std::string(wait[int(r.wait)]) + "_" + telling[int(r.telling)];
    }

    class OpenSwap : public FlasherPtyTest, public ::testing::WithParamInterface<OpenSwapRow>
    {
    protected:
        emulator::KvtEmulator& tester(emulator::Mode mode, const char* sn, const char* path,
            const char* usb_serial, Telling telling)
        {
            const bool path_told = telling == Telling::usb_path_and_serial;
            const bool serial_told = path_told || telling == Telling::usb_serial_only;
            emulator::KvtEmulator& t =
                add_tester(mode, nullptr, 0.0, path_told ? QString::fromLatin1(path) : QString(),
                    serial_told ? QString::fromLatin1(usb_serial) : QString());
            if (telling == Telling::neither)
                t.set_sn_reply(emulator::Reply::none);
            else
                t.set_serial_number(sn);
            return t;
        }
    };

    TEST_P(OpenSwap, TheTesterGivenTheChosenOnesNameGetsNothing)
    {
        const OpenSwapRow& r = GetParam();
        const bool kernel = r.wait == OpenWait::kernel_normal_entry
            || r.wait == OpenWait::kernel_existing_bootloader;
        const bool in_bootloader = r.wait == OpenWait::existing_bootloader
            || r.wait == OpenWait::kernel_existing_bootloader;
        const bool by_timing = r.wait == OpenWait::existing_bootloader_by_timing
            || r.wait == OpenWait::after_detection;
        const emulator::Mode mode =
            in_bootloader ? emulator::Mode::bootloader : emulator::Mode::normal;
        const emulator::Mode b_mode = by_timing ? emulator::Mode::bootloader : mode;
        options.timings.detect_timeout_s = 0.3;
        options.timings.detect_event_wait_s = 1.0;
        options.timings.sn_timeout_s = 0.3;
        options.timings.sn_resend_s = 0.1;
        options.timings.drain_passes = 2;
        // The one wait the swap happens in, long enough for the name to change hands in it.
        QString swap_at;
        switch (r.wait) {
        case OpenWait::existing_bootloader:
            options.timings.existing_bootloader_wait_s = 0.4;
            swap_at = QStringLiteral("发现已存在的Bootloader设备: ");
            break;
        case OpenWait::existing_bootloader_by_timing:
            // The first detection ends before the tester's bootloader is up; it comes up in the
            // retry's clean-up wait, and the retry's existing-bootloader step finds it.
            options.timings.detect_timeout_s = 0.2;
            options.timings.cleanup_settle_s = 1.0;
            options.timings.existing_bootloader_wait_s = 0.4;
            swap_at = QStringLiteral("发现已存在的Bootloader设备: ");
            break;
        case OpenWait::kernel_normal_entry:
            options.timings.connect_close_wait_s = 0.4;
            swap_at = QStringLiteral("检测到正常模式设备: ");
            break;
        case OpenWait::kernel_existing_bootloader:
            options.timings.connect_close_wait_s = 0.4;
            swap_at = QStringLiteral("发现已存在的Bootloader设备: ");
            break;
        case OpenWait::retry_reconnect:
            options.timings.connect_retry_wait_s = 0.4;
            break;
        case OpenWait::after_detection:
            options.timings.connect_close_wait_s = 0.4;
            swap_at = QStringLiteral("检测到新的Bootloader设备: ");
            break;
        }

        emulator::KvtEmulator& a = tester(mode, "KVT-A-000001", "1-2", "UA", r.telling);
        if (r.wait == OpenWait::after_detection) {
            a.set_restart_delay(0.05);
            a.set_reenumerate_delay(0.1);
        } else if (by_timing) {
            a.set_restart_delay(0.05);
            a.set_reenumerate_delay(0.6);
        } else {
            a.set_restart_delay(600.0); // a command leaves it in normal mode
        }
        emulator::KvtEmulator& b = tester(b_mode, "KVT-B-000002", "1-3", "UB", r.telling);
        b.unplug();
        b.set_reenumerate_delay(0.15); // a hand's unplug and plug-in
        std::atomic<int> commands_to_b { 0 };
        b.set_mode_command_hook([&](int) { ++commands_to_b; });
        const QString a_port = a.port();
        std::atomic<bool> swapped { false };
        const auto swap = [&](const QString& name) {
            if (swapped.exchange(true))
                return;
            a.unplug();
            b.set_next_port_path(name);
            b.reenumerate(b_mode);
        };

        std::atomic<bool> quit { false };
        std::thread watcher;
        if (r.wait == OpenWait::retry_reconnect) {
            // On the run's thread, after the reconnect's look and before its open: the open
            // finds the name gone and tries again once the other tester has it.
            options.checkpoint = [&](const char* point) {
                if (std::string(point) == "connect"
                    && rec.count(QStringLiteral("尝试重新连接设备...")) > 0)
                    swap(a_port);
            };
        } else {
            // The name in the status: the port the run found and is about to open.
            watcher = std::thread([&, swap_at] {
                for (; !quit; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
                    for (const QString& s : rec.status_list()) {
                        if (s.startsWith(swap_at)) {
                            swap(s.mid(swap_at.size()));
                            return;
                        }
                    }
                }
            });
        }

        SerialPortPtr port;
        KVTProtocol* protocol = nullptr;
        if (in_bootloader) {
            handle = BootloaderAPI::open_port(a_port);
        } else {
            auto normal = std::make_shared<PDVarkel>(a_port, 921600, true);
            protocol = normal->kvt_protocol();
            handle = normal;
        }
        AutoFirmwareFlasher& f = kernel ? static_cast<AutoFirmwareFlasher&>(
                                     make_flasher<AutoKernelFlasher>(handle->port(), protocol))
                                        : make_flasher(handle->port(), protocol);
        ASSERT_TRUE(f.start_auto_flash());
        const bool ended = wait_for([&] { return !rec.completion_list().empty(); }, 30000);
        quit = true;
        if (watcher.joinable())
            watcher.join();
        ASSERT_TRUE(ended) << rec.dump();
        ASSERT_TRUE(swapped) << rec.dump();

        // The other tester: at most asked its serial number.
        EXPECT_EQ(commands_to_b.load(), 0) << rec.dump();
        for (const emulator::HostFrame& frame : b.host_frames())
            EXPECT_EQ(frame.cmd, emulator::kCheckSn) << rec.dump();
        EXPECT_TRUE(b.bootloader_bytes().isEmpty()) << rec.dump();
        EXPECT_EQ(peers[1]->blocks_received(), 0) << rec.dump();
        // The chosen tester is gone for good: a failure with its reason.
        EXPECT_FALSE(rec.completion_list().front()) << rec.dump();
        EXPECT_FALSE(f.failure_cause().isEmpty()) << rec.dump();
        RecordProperty("cause", f.failure_cause().toStdString());
    }

    std::vector<OpenSwapRow> open_swap_rows()
    {
        std::vector<OpenSwapRow> rows;
        for (OpenWait w : { OpenWait::existing_bootloader, OpenWait::existing_bootloader_by_timing,
                 OpenWait::kernel_normal_entry, OpenWait::kernel_existing_bootloader,
                 OpenWait::retry_reconnect, OpenWait::after_detection })
            for (Telling t : { Telling::usb_path_and_serial, Telling::usb_serial_only,
                     Telling::sn_only, Telling::neither })
                rows.push_back({ w, t });
        return rows;
    }

    INSTANTIATE_TEST_SUITE_P(Flashers, OpenSwap, ::testing::ValuesIn(open_swap_rows()),
        [](const auto& info) { return open_swap_name(info.param); });

} // namespace
} // namespace kvt::test
