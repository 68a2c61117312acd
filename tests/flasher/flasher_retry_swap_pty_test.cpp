// The retry's reconnect after "超时: 未检测到Bootloader设备": the chosen tester has stayed in normal
// mode through the detection, and while the run waits before reconnecting it is unplugged and
// another tester is given its port name. The retry must not take that tester as the chosen one
// for having the name: it gets no mode command and no byte of the image.
#include "auto_kernel_flasher.h"
#include "flasher_pty_fixture.h"
#include "pd_varkel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kvt::test {
namespace {

    struct RetryRow
    {
        const char* name;
        bool sn; ///< both testers give a serial number of their own
        bool usb; ///< one USB socket for both (same USB path, own USB serial numbers)
    };

    class RetrySwap : public FlasherPtyTest, public ::testing::WithParamInterface<RetryRow>
    {
    };

    TEST_P(RetrySwap, TheTesterGivenTheChosenOnesNameIsNeverCommanded)
    {
        const RetryRow& r = GetParam();
        options.timings.detect_timeout_s = 0.3;
        options.timings.detect_event_wait_s = 1.0;
        options.timings.sn_timeout_s = 0.3;
        options.timings.sn_resend_s = 0.1;
        options.timings.reconnect_close_wait_s = 0.5; // the swap happens in here
        options.timings.drain_passes = 2;
        emulator::KvtEmulator& a = add_tester(emulator::Mode::normal, nullptr, 0.0,
            r.usb ? QStringLiteral("1-2") : QString(), r.usb ? QStringLiteral("UA") : QString());
        if (r.sn)
            a.set_serial_number("KVT-A-000001");
        else
            a.set_sn_reply(emulator::Reply::none);
        a.set_restart_delay(600.0); // takes the command and stays in normal mode
        emulator::KvtEmulator& b = add_tester(emulator::Mode::normal, nullptr, 0.0,
            r.usb ? QStringLiteral("1-2") : QString(), r.usb ? QStringLiteral("UB") : QString());
        if (r.sn)
            b.set_serial_number("KVT-B-000002");
        else
            b.set_sn_reply(emulator::Reply::none);
        b.unplug();
        b.set_reenumerate_delay(0.3); // a hand's unplug and plug-in
        std::atomic<int> commands_to_b { 0 };
        b.set_mode_command_hook([&](int) { ++commands_to_b; });
        const QString a_port = a.port();

        std::atomic<bool> quit { false };
        std::thread swap([&] {
            while (!quit && rec.count(QStringLiteral("尝试重新连接设备...")) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (quit)
                return;
            a.unplug();
            b.set_next_port_path(a_port);
            b.reenumerate(emulator::Mode::normal);
        });

        handle = std::make_shared<PDVarkel>(a_port, 921600, true);
        AutoFirmwareFlasher& f = make_flasher(handle->port(), handle->kvt_protocol());
        ASSERT_TRUE(f.start_auto_flash());
        const bool ended = wait_for([&] { return !rec.completion_list().empty(); }, 30000);
        quit = true;
        swap.join();
        ASSERT_TRUE(ended) << rec.dump();

        EXPECT_EQ(commands_to_b.load(), 0) << rec.dump();
        EXPECT_EQ(b.mode(), emulator::Mode::normal) << rec.dump();
        EXPECT_TRUE(b.bootloader_bytes().isEmpty()) << rec.dump();
        EXPECT_EQ(peers[1]->blocks_received(), 0) << rec.dump();
        EXPECT_FALSE(rec.completion_list().front()) << rec.dump();
        EXPECT_FALSE(f.failure_cause().isEmpty()) << rec.dump();
    }

    INSTANTIATE_TEST_SUITE_P(Flashers, RetrySwap,
        ::testing::Values(RetryRow { "WithSn", true, false },
            RetryRow { "NoSnNoUsb", false, false }, RetryRow { "NoSnSameSocket", false, true }),
        [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvt::test
