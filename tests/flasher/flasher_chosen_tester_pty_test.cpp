// The flashers write only into the chosen tester, swept over what the platform tells of the
// ports (USB path and serial numbers / the tester's own serial number only / nothing), the
// tester's re-enumeration gap, and where a second tester's bootloader comes up. Every row ends
// in one of two ways: the chosen tester has the image whole and the run succeeds, or the run
// fails with a text that says why; the second tester gets no command and no byte either way.
// The one row no rule can tell apart is pinned down as it is (see kIndistinguishable).
#include "auto_kernel_flasher.h"
#include "flasher_pty_fixture.h"
#include "pd_varkel.h"

#include <QDeadlineTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kvt::test {
namespace {

    enum class Known { usb_and_sn, sn_only, none };
    enum class Second { none, before_command, in_gap, after_own };

    /// The gaps of a bench (0, 0.1, 0.3, 1 and 3 s), shortened as the flashers' timings are.
    constexpr double kGapScale = 0.2;

    struct SweepRow
    {
        bool kernel;
        Known known;
        double gap_s; ///< unscaled
        Second second;
    };

    std::string row_name(const SweepRow& r)
    {
        static const char* known[] = { "UsbPathAndSn", "SnOnly", "Nothing" };
        static const char* second[] = { "Alone", "SecondBefore", "SecondInGap", "SecondAfter" };
        return std::string(r.kernel ? "Kernel" : "System") + known[int(r.known)] + "Gap"
            + std::to_string(int(r.gap_s * 1000)) + "ms" + second[int(r.second)];
    }

    /// A second tester's bootloader alone in the chosen tester's gap, with nothing on either
    /// port that names a tester: it is the one port that came up after the chosen one left, and
    /// the run takes it. No rule can tell it from the chosen tester's own.
    bool indistinguishable(const SweepRow& r)
    {
        return r.second == Second::in_gap && r.known != Known::usb_and_sn;
    }

    /// Runs `act` once `ready` holds, polling on a thread of its own until the test ends.
    class When
    {
    public:
        When(std::function<bool()> ready, std::function<void()> act)
            : thread_([this, ready = std::move(ready), act = std::move(act)] {
                  std::unique_lock<std::mutex> lock(m_);
                  while (!quit_) {
                      if (ready()) {
                          lock.unlock();
                          act();
                          return;
                      }
                      cv_.wait_for(lock, std::chrono::milliseconds(2));
                  }
              })
        { }

        ~When()
        {
            {
                std::lock_guard<std::mutex> g(m_);
                quit_ = true;
            }
            cv_.notify_all();
            thread_.join();
        }

    private:
        std::mutex m_;
        std::condition_variable cv_;
        bool quit_ = false; // guarded by m_
        std::thread thread_;
    };

    class ChosenTesterSweep : public FlasherPtyTest, public ::testing::WithParamInterface<SweepRow>
    {
    protected:
        void SetUp() override
        {
            FlasherPtyTest::SetUp();
            options.timings.sn_timeout_s = 0.3;
            options.timings.sn_resend_s = 0.1;
            options.timings.drain_passes = 2;
            options.timings.drain_pass_wait_s = 0.05;
            options.timings.drain_final_wait_s = 0.05;
        }
    };

    TEST_P(ChosenTesterSweep, EndsWithTheChosenTesterWholeOrAClearFailure)
    {
        const SweepRow& r = GetParam();
        const bool usb = r.known == Known::usb_and_sn;
        const double gap = r.gap_s * kGapScale;
        emulator::KvtEmulator& a = add_tester(emulator::Mode::normal, nullptr, 0.0,
            usb ? QStringLiteral("1-2") : QString(), usb ? QStringLiteral("UA") : QString());
        a.set_serial_number("KVT-A-000001");
        if (r.known == Known::none)
            a.set_sn_reply(emulator::Reply::none);
        a.set_restart_delay(0.1);
        a.set_reenumerate_delay(gap);
        emulator::KvtEmulator& b = add_tester(emulator::Mode::bootloader, nullptr, 0.0,
            usb ? QStringLiteral("1-3") : QString(), usb ? QStringLiteral("UB") : QString());
        b.set_reenumerate_delay(0.0);
        if (r.second != Second::before_command)
            b.unplug();

        std::atomic<bool> commanded { false };
        a.set_mode_command_hook([&](int) { commanded = true; });
        std::atomic<bool> left { false };
        std::unique_ptr<When> bring_up;
        if (r.second == Second::in_gap) {
            bring_up = std::make_unique<When>(
                [&] {
                    if (commanded && !a.plugged() && !left.exchange(true)) {
                        std::this_thread::sleep_for(std::chrono::duration<double>(gap / 2));
                        return true;
                    }
                    return false;
                },
                [&] { b.reenumerate(emulator::Mode::bootloader); });
        } else if (r.second == Second::after_own) {
            bring_up = std::make_unique<When>(
                [&] { return commanded && a.plugged() && a.mode() == emulator::Mode::bootloader; },
                [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    b.reenumerate(emulator::Mode::bootloader);
                });
        }

        handle = std::make_shared<PDVarkel>(a.port(), 921600, true);
        AutoFirmwareFlasher& f = r.kernel
            ? static_cast<AutoFirmwareFlasher&>(
                make_flasher<AutoKernelFlasher>(handle->port(), handle->kvt_protocol()))
            : make_flasher(handle->port(), handle->kvt_protocol());
        std::atomic<int> asked { 0 };
        f.set_multi_device_callback([&](const std::vector<DevicePair>& rows) {
            ++asked;
            // The engineer takes the row marked as the chosen tester; without a mark, none.
            for (const DevicePair& d : rows) {
                if (d.second.endsWith(QString::fromUtf8(AutoFirmwareFlasher::kChosenMark)))
                    return std::optional<QString>(d.first);
            }
            return std::optional<QString>();
        });
        ASSERT_TRUE(f.start_auto_flash());
        const QByteArray image = r.kernel ? kernel_image : system_image;
        ASSERT_TRUE(wait_for([&] { return !rec.completion_list().empty(); }, 30000)) << rec.dump();
        const bool ok = rec.completion_list().front();

        if (indistinguishable(r)) {
            // Pinned as it is: the second tester's port is taken (or, up in the same look as
            // the chosen one's, offered and declined). The chosen tester is never written.
            RecordProperty("outcome", ok ? "second tester written" : "choice declined");
            EXPECT_EQ(peers[0]->blocks_received(), 0);
            if (ok) {
                ASSERT_TRUE(peers[1]->wait_complete(2.0));
                EXPECT_EQ(peers[1]->image(), image);
            } else {
                EXPECT_EQ(f.failure_cause(), QStringLiteral("用户取消了设备选择"));
            }
            return;
        }
        if (ok) {
            ASSERT_TRUE(peers[0]->wait_complete(2.0)) << rec.dump();
            EXPECT_EQ(peers[0]->image(), image);
            EXPECT_EQ(handle->port()->port(), a.port());
        } else {
            // Allowed only with a reason, and only when the choice was declined.
            EXPECT_GT(asked, 0) << rec.dump();
            EXPECT_FALSE(f.failure_cause().isEmpty()) << rec.dump();
            EXPECT_EQ(peers[0]->blocks_received(), 0);
        }
        if (r.known == Known::usb_and_sn) {
            EXPECT_TRUE(ok) << rec.dump();
            EXPECT_EQ(asked, 0);
        }
        // The second tester: not opened, not a byte.
        EXPECT_EQ(peers[1]->blocks_received(), 0);
        EXPECT_TRUE(b.bootloader_bytes().isEmpty()) << rec.dump();
        EXPECT_EQ(b.line_settings().baud, 0) << rec.dump();
    }

    std::vector<SweepRow> sweep_rows()
    {
        std::vector<SweepRow> rows;
        for (bool kernel : { false, true })
            for (Known k : { Known::usb_and_sn, Known::sn_only, Known::none })
                for (double gap : { 0.0, 0.1, 0.3, 1.0, 3.0 })
                    for (Second s : { Second::none, Second::before_command, Second::in_gap,
                             Second::after_own }) {
                        if (s == Second::in_gap && gap == 0.0)
                            continue; // no gap to come up in
                        // The kernel entry takes the same finder: its rows at the ends suffice.
                        if (kernel && gap != 0.0 && gap != 3.0)
                            continue;
                        rows.push_back({ kernel, k, gap, s });
                    }
        return rows;
    }

    INSTANTIATE_TEST_SUITE_P(Flashers, ChosenTesterSweep, ::testing::ValuesIn(sweep_rows()),
        [](const auto& info) { return row_name(info.param); });

    // The chosen tester's bootloader is slow, a second tester sits beside it in normal mode:
    // the retry after "超时: 未检测到Bootloader设备" reconnects to nothing and commands nothing,
    // and the chosen tester is written once its bootloader is up.
    struct SlowRow
    {
        const char* name;
        bool kernel;
        bool sn; ///< the chosen tester gives its serial number
    };

    class SlowBootloader : public FlasherPtyTest, public ::testing::WithParamInterface<SlowRow>
    {
    };

    TEST_P(SlowBootloader, TheRetryNeverTakesTheOtherTester)
    {
        const SlowRow& r = GetParam();
        options.timings.detect_timeout_s = 0.4;
        options.timings.detect_event_wait_s = 1.0;
        options.timings.sn_timeout_s = 0.3;
        emulator::KvtEmulator& a = add_tester(emulator::Mode::normal);
        a.set_serial_number("KVT-A-000001");
        if (!r.sn)
            a.set_sn_reply(emulator::Reply::none);
        a.set_restart_delay(0.05);
        a.set_reenumerate_delay(0.7); // past the first detection, inside the second
        emulator::KvtEmulator& b = add_tester(emulator::Mode::normal);
        b.set_serial_number("KVT-B-000002");

        handle = std::make_shared<PDVarkel>(a.port(), 921600, true);
        AutoFirmwareFlasher& f = r.kernel
            ? static_cast<AutoFirmwareFlasher&>(
                make_flasher<AutoKernelFlasher>(handle->port(), handle->kvt_protocol()))
            : make_flasher(handle->port(), handle->kvt_protocol());
        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_for([&] { return !rec.completion_list().empty(); }, 30000)) << rec.dump();
        if (r.kernel) {
            // One attempt: a time-out, said so.
            expect_one_failure();
            EXPECT_EQ(rec.count(QStringLiteral("超时: 未检测到Bootloader设备")), 1) << rec.dump();
            EXPECT_FALSE(f.failure_cause().isEmpty());
        } else {
            ASSERT_TRUE(wait_success()) << rec.dump();
            EXPECT_TRUE(rec.any_starting(QStringLiteral("[第2次尝试]"))) << rec.dump();
            ASSERT_TRUE(peers[0]->wait_complete(2.0)) << rec.dump();
            EXPECT_EQ(peers[0]->image(), system_image);
        }
        // B: never opened, no frame, no byte.
        EXPECT_EQ(b.line_settings().baud, 0) << rec.dump();
        EXPECT_TRUE(b.host_frames().empty()) << rec.dump();
        EXPECT_EQ(b.mode(), emulator::Mode::normal);
        EXPECT_EQ(peers[1]->blocks_received(), 0);
    }

    INSTANTIATE_TEST_SUITE_P(Flashers, SlowBootloader,
        ::testing::Values(SlowRow { "SystemWithSn", false, true },
            SlowRow { "SystemWithoutSn", false, false }, SlowRow { "KernelWithSn", true, true }),
        [](const auto& info) { return std::string(info.param.name); });

    // The port handed over is another tester's (the chosen one's freed name given to it): it
    // answers another serial number, and gets nothing but that question.
    class HandedAnotherTester : public FlasherPtyTest, public ::testing::WithParamInterface<bool>
    {
    };

    TEST_P(HandedAnotherTester, IsRefusedBeforeAnyCommand)
    {
        const bool kernel = GetParam();
        emulator::KvtEmulator& b = add_tester(emulator::Mode::normal);
        b.set_serial_number("KVT-B-000002");
        ChosenTester chosen = record_tester(b.port(), port_enumerator()->ports());
        chosen.sn = QStringLiteral("KVT-A-000001");
        chosen.sn_asked = true;
        handle = std::make_shared<PDVarkel>(b.port(), 921600, true);
        AutoFirmwareFlasher& f = kernel
            ? static_cast<AutoFirmwareFlasher&>(
                make_flasher<AutoKernelFlasher>(handle->port(), handle->kvt_protocol()))
            : make_flasher(handle->port(), handle->kvt_protocol());
        f.set_chosen_tester(chosen);
        ASSERT_TRUE(f.start_auto_flash());
        expect_one_failure();
        const QString cause = f.failure_cause();
        EXPECT_TRUE(cause.startsWith(QStringLiteral("未找到所选的测试仪 SN KVT-A-000001")))
            << rec.dump();
        EXPECT_TRUE(cause.contains(QStringLiteral("KVT-B-000002"))) << rec.dump();
        EXPECT_EQ(rec.count(cause), 1) << rec.dump();
        for (const emulator::HostFrame& frame : b.host_frames())
            EXPECT_EQ(frame.cmd, emulator::kCheckSn);
        EXPECT_EQ(b.mode(), emulator::Mode::normal);
        EXPECT_EQ(peers[0]->blocks_received(), 0);
    }

    INSTANTIATE_TEST_SUITE_P(Flashers, HandedAnotherTester, ::testing::Values(false, true),
        [](const auto& info) { return std::string(info.param ? "Kernel" : "System"); });

} // namespace
} // namespace kvt::test
