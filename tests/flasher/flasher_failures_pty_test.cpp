// The flashers end to end when things go wrong: every failure ends in one completion false and
// the final "固件烧录失败", and a stopped run reopens nothing and sends nothing more.
#include "bootloader_api.h"
#include "flasher_pty_fixture.h"
#include "kvt_protocol.h"
#include "log_capture.h"
#include "pd_varkel.h"

#include <atomic>
#include <thread>

namespace kvt::test {
namespace {

    // A tester that never leaves normal mode gives three whole attempts. Each attempt after the
    // first reconnects to the port the run began on, so the second tester, listed earlier, is
    // never touched. With three timeouts there are two reconnects, one before attempt 2 and one
    // before attempt 3.
    TEST_F(FlasherPtyTest, NoBootloaderAppearingMeansThreeAttemptsReconnectingToTheSameTester)
    {
        // Each of the three detection waits ends after 0.3 s, so the whole run fails in about a
        // second plus the reconnects.
        options.timings.detect_timeout_s = 0.3;
        // The other tester is listed first: a retry must not move over to it.
        emulator::KvtEmulator& other = add_tester(emulator::Mode::normal);
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::normal);
        handle = std::make_shared<PDVarkel>(emu.port(), 921600, true);
        // A protocol object whose frames go nowhere: the tester never leaves normal mode.
        AutoFirmwareFlasher& f = make_flasher(handle->port(), &deaf_protocol);

        ASSERT_TRUE(f.start_auto_flash());
        expect_one_failure();
        EXPECT_EQ(rec.count(QStringLiteral("超时: 未检测到Bootloader设备")), 3) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("[第2次尝试] 进入Bootloader模式")), 1);
        EXPECT_EQ(rec.count(QStringLiteral("[第3次尝试] 进入Bootloader模式")), 1);
        // Two, not three: a reconnect comes only before a further attempt, and none follows the
        // third timeout.
        EXPECT_EQ(rec.count(QStringLiteral("设备重连成功: ") + emu.port()), 2) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("设备重连成功: ") + other.port()), 0);
        EXPECT_EQ(rec.count(QStringLiteral("进入Bootloader模式失败")), 1);
        // The flasher's port object still names the first tester's port after both reconnects.
        EXPECT_EQ(handle->port()->port(), emu.port());
        // A baud of 0 means the other tester's line settings were never set, so no reconnect
        // opened it.
        EXPECT_EQ(other.line_settings().baud, 0); // never opened by the flasher
        // The image is fetched once for the run and used again by attempts 2 and 3.
        EXPECT_EQ(server.request_count(UpdateServerConfig::kSystemFirmwarePath), 1);
    }

    // One way that sending the enter-bootloader command can fail, with the result the run should
    // reach.
    struct CommandFailureCase
    {
        const char* name;
        int failing_sends; // sends of the protocol object that throw before one goes out
        // Whether the run should end with the image fully received by the bootloader peer.
        bool flashed;
    };

    class BootloaderCommandRetry : public FlasherPtyTest,
                                   public ::testing::WithParamInterface<CommandFailureCase>
    {
    };

    // A failed send of the bootloader command is tried a second time. If both tries fail, the
    // attempt still waits for a bootloader and logs that it goes on, so a tester that got the
    // command anyway can still be flashed.
    TEST_P(BootloaderCommandRetry, IsTriedOnceMoreAndAFailureStillLooksForTheBootloader)
    {
        const CommandFailureCase& c = GetParam();
        options.timings.detect_timeout_s = 0.3;
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::normal);
        handle = std::make_shared<PDVarkel>(emu.port(), 921600, true);
        KVTProtocol flaky;
        // fetch_sub returns the value before the decrement. With 1 the first send sees 1 and
        // throws, the second sees 0 and writes. With 1000, three attempts of two tries each use
        // only 6.
        std::atomic<int> failing { c.failing_sends };
        const SerialPortPtr port = handle->port();
        flaky.set_send_data_callback([&failing, port](const QByteArray& frame) {
            if (failing.fetch_sub(1) > 0)
                throw std::runtime_error("write failed");
            port->write(frame);
        });
        CapturedLog log;
        AutoFirmwareFlasher& f = make_flasher(port, &flaky);

        ASSERT_TRUE(f.start_auto_flash());
        // Attempts the run should make: one when the second try gets through, three when every try
        // throws.
        const int attempts = c.flashed ? 1 : 3;
        if (c.flashed) {
            ASSERT_TRUE(wait_success()) << rec.dump();
            ASSERT_TRUE(peers[0]->wait_complete(2.0));
            EXPECT_EQ(peers[0]->image(), system_image);
        } else {
            expect_one_failure();
            EXPECT_EQ(rec.count(QStringLiteral("命令发送失败且未检测到Bootloader设备")), 3)
                << rec.dump();
        }
        flasher.reset(); // done with `flaky`
        // A frame reaches the emulator only when a send gets past the throw. In FirstTryFails that
        // is the second try, which puts the tester into its bootloader.
        EXPECT_EQ(frames_with_id(emu, emulator::kEnterBootloader), c.flashed ? 1 : 0);
        // The goes-on status appears once for each attempt whose two tries both threw, so never
        // when the second try succeeds.
        EXPECT_EQ(rec.count(QStringLiteral("命令发送失败，但继续检测Bootloader设备...")),
            c.flashed ? 0 : attempts)
            << rec.dump();
        // Every attempt's first try throws in both cases, so the count equals attempts: 1 or 3.
        EXPECT_EQ(log.count_exact("warning", "kvt.flasher",
                      "Sending the bootloader command failed (try 1): write failed"),
            attempts);
        // A second-try warning shows only when the second try also throws, once per attempt when
        // every try fails.
        EXPECT_EQ(log.count_exact("warning", "kvt.flasher",
                      "Sending the bootloader command failed (try 2): write failed"),
            c.flashed ? 0 : attempts);
    }

    // The case names become the test names' suffixes.
    INSTANTIATE_TEST_SUITE_P(FlasherPty, BootloaderCommandRetry,
        ::testing::Values(CommandFailureCase { "FirstTryFails", 1, true },
            CommandFailureCase { "EveryTryFails", 1000, false }),
        [](const auto& info) { return std::string(info.param.name); });

    // The engineer's cancel is the answer: the run ends, no further attempt asks again.
    TEST_F(FlasherPtyTest, TwoBootloaderPortsAndACancelledChoiceEndTheRun)
    {
        // Two testers both in bootloader mode, so the flasher must ask which one to use.
        emulator::KvtEmulator& a = add_tester(emulator::Mode::bootloader);
        emulator::KvtEmulator& b = add_tester(emulator::Mode::bootloader);
        // Built without a port object, as for a tester found during the run.
        AutoFirmwareFlasher& f = make_flasher(nullptr, nullptr);
        // Records how many devices were offered and returns an empty optional, which the run takes
        // as the user cancelling the choice.
        f.set_multi_device_callback([this](const std::vector<DevicePair>& devices) {
            std::lock_guard<std::mutex> g(rec.mutex);
            rec.choice_sizes.push_back(static_cast<int>(devices.size()));
            return std::optional<QString>();
        });

        ASSERT_TRUE(f.start_auto_flash());
        expect_one_failure();
        EXPECT_EQ(rec.count(QStringLiteral("无预连接设备，将在烧录过程中自动检测...")), 1);
        EXPECT_EQ(rec.count(QStringLiteral("用户取消了设备选择")), 1) << rec.dump();
        // No second attempt starts: the cancel ends the run instead of being retried.
        EXPECT_FALSE(rec.any_starting(QStringLiteral("[第2次尝试]"))) << rec.dump();
        {
            std::lock_guard<std::mutex> g(rec.mutex);
            // The choice was asked for exactly once, with both bootloaders offered.
            EXPECT_EQ(rec.choice_sizes, (std::vector<int> { 2 }));
        }
        // Neither bootloader was sent any bytes.
        EXPECT_TRUE(a.bootloader_bytes().isEmpty());
        EXPECT_TRUE(b.bootloader_bytes().isEmpty());
    }

    // Each refused download ends the run before the tester is told to enter its bootloader, so it
    // stays in normal mode with its port open.
    TEST_F(FlasherPtyTest, RefusedImageNeverMovesTheTesterIntoItsBootloader)
    {
        struct Case
        {
            const char* name;
            HttpReply reply;
            QString reason;
        };

        // A reply whose header promises 100 bytes more than are sent before the connection closes.
        // For a 5000-byte image the reason reads "after 5000 of 5100 bytes".
        HttpReply truncated = HttpReply::ok(system_image);
        truncated.announced_length = system_image.size() + 100;
        truncated.cut_after = system_image.size();
        // The download refuses each of them; the check step is never reached.
        const std::vector<Case> cases = {
            { "page", HttpReply::html(),
                QStringLiteral("the reply is a page (text/html; charset=utf-8), not a file") },
            { "text", HttpReply::ok("maintenance\r\n"),
                QStringLiteral("the body is text or markup, not a file") },
            { "cut short", truncated,
                QStringLiteral("the connection closed after %1 of %2 bytes")
                    .arg(system_image.size())
                    .arg(system_image.size() + 100) },
        };
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::normal);
        handle = std::make_shared<PDVarkel>(emu.port(), 921600, true);
        // The same tester and port object serve every case. Statuses and completions are cleared
        // under the lock so each case checks only its own run.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            server.script(UpdateServerConfig::kSystemFirmwarePath, { c.reply });
            {
                std::lock_guard<std::mutex> g(rec.mutex);
                rec.statuses.clear();
                rec.completions.clear();
            }
            // Built with the tester's real protocol object, so the tester would be sent the
            // enter-bootloader frame if a download got through; the checks below show none was.
            AutoFirmwareFlasher& f = make_flasher(handle->port(), handle->kvt_protocol());
            ASSERT_TRUE(f.start_auto_flash());
            expect_one_failure();
            // The expected status is the download step's error prefix followed by the case's
            // reason.
            const QString refused = QStringLiteral("[1/5] 下载出错: ") + c.reason;
            // The final status is called directly and may overtake the queued ones.
            EXPECT_TRUE(wait_for([&] { return rec.count(QStringLiteral("固件下载失败")) >= 1; }))
                << rec.dump();
            const QStringList statuses = rec.status_list();
            EXPECT_GE(statuses.indexOf(refused), 0) << rec.dump();
            // An index of -1 means the file-check step never reported an error, so the run stopped
            // at the download.
            EXPECT_EQ(statuses.indexOf(QStringLiteral("检查固件文件出错")), -1) << rec.dump();
            EXPECT_EQ(frames_with_id(emu, emulator::kEnterBootloader), 0);
            EXPECT_EQ(emu.mode(), emulator::Mode::normal);
            // A refused download leaves the tester's port open.
            EXPECT_TRUE(handle->port()->is_open());
        }
    }

    // The bootloader asks once and then stays silent, so waiting for its request times out after
    // 0.5 s. This is a transfer failure that leaves the port open, unlike the guard timeout below.
    TEST_F(FlasherPtyTest, SilentReceiverFailsTheTransferAndLeavesThePortOpen)
    {
        options.ymodem.request_wait_s = 0.5;
        // One C when the bootloader starts, read away before the transfer; then silence.
        emulator::KvtEmulator& emu = add_tester(
            emulator::Mode::bootloader, std::make_shared<YmodemBootloaderPeer>(prompt_script(0.0)));
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        ASSERT_TRUE(f.start_auto_flash());
        expect_one_failure(true);
        const QStringList statuses = rec.status_list();
        // The timeout status must come after the waiting status, which shows the wait was entered
        // and then expired.
        const int waiting = statuses.indexOf(QStringLiteral("烧录: 等待设备请求..."));
        ASSERT_GE(waiting, 0) << rec.dump();
        EXPECT_GT(statuses.indexOf(QStringLiteral("烧录: 等待设备请求超时")), waiting);
        EXPECT_EQ(rec.count(QStringLiteral("固件烧录失败或超时")), 1);
        EXPECT_TRUE(handle->port()->is_open());
        // No data block got through before the failure.
        EXPECT_EQ(peers[0]->blocks_received(), 0);
    }

    // The request wait of 20 s outlasts the 0.3 s transfer limit, so the outer guard ends the
    // transfer first. It reports its own timeout, not a disconnect or long timeout, and it closes
    // the port.
    TEST_F(FlasherPtyTest, GuardTimeOutIsAFailureAndClosesThePort)
    {
        options.ymodem.request_wait_s = 20.0;
        options.timings.transfer_timeout_s = 0.3;
        emulator::KvtEmulator& emu = add_tester(
            emulator::Mode::bootloader, std::make_shared<YmodemBootloaderPeer>(prompt_script(0.0)));
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        ASSERT_TRUE(f.start_auto_flash());
        expect_one_failure(true);
        EXPECT_EQ(rec.count(QStringLiteral("Ymodem传输超时 (0.3秒)")), 1) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("固件烧录失败或超时")), 1);
        EXPECT_FALSE(rec.any_starting(QStringLiteral("设备断开连接")));
        EXPECT_FALSE(rec.any_starting(QStringLiteral("长时间超时")));
        // Unlike the silent-receiver case, the port is closed once the guard fires.
        EXPECT_FALSE(handle->port()->is_open());
    }

    // A stop while the flasher waits for the bootloader ends the run within seconds, though the
    // detection waits are 60 s. It closes the port, reopens nothing and starts no second attempt.
    TEST_F(FlasherPtyTest, StopDuringTheEntryEndsTheRunAtOnceWithoutReopening)
    {
        // The tester takes far longer to come back than the test waits.
        options.timings.detect_timeout_s = 60.0;
        options.timings.detect_event_wait_s = 60.0;
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::normal);
        // The tester does not come back within the test's time, so only the stop can end the wait.
        emu.set_reenumerate_delay(60.0);
        handle = std::make_shared<PDVarkel>(emu.port(), 921600, true);
        AutoFirmwareFlasher& f = make_flasher(handle->port(), handle->kvt_protocol());

        ASSERT_TRUE(f.start_auto_flash());
        // Stop only once the flasher has sent the command and is waiting for the bootloader.
        ASSERT_TRUE(wait_for(
            [&] { return rec.count(QStringLiteral("等待设备进入Bootloader模式...")) == 1; }, 10000))
            << rec.dump();
        f.stop_flash();
        // Three seconds is far below the 60 s waits, so the stop must interrupt the wait itself.
        EXPECT_TRUE(wait_for([&] { return !rec.completion_list().empty(); }, 3000));
        expect_one_failure();
        EXPECT_EQ(rec.count(QStringLiteral("正在停止烧录操作...")), 1);
        EXPECT_EQ(rec.count(QStringLiteral("烧录操作已停止")), 1);
        EXPECT_FALSE(rec.any_starting(QStringLiteral("[第2次尝试]"))) << rec.dump();
        EXPECT_FALSE(handle->port()->is_open());
        // Exactly one enter frame: the attempt under way, and no retry after the stop.
        EXPECT_EQ(frames_with_id(emu, emulator::kEnterBootloader), 1);
    }

    // The server holds back its headers for 30 s and the connect limit allows it, so the download
    // hangs until the stop ends it within 3 s.
    TEST_F(FlasherPtyTest, StopDuringTheDownloadEndsItAtOnce)
    {
        HttpReply slow = HttpReply::ok(system_image);
        slow.delay_headers_s = 30.0;
        server.script(UpdateServerConfig::kSystemFirmwarePath, { slow });
        options.download.connect_timeout_s = 30.0;
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::normal);
        handle = std::make_shared<PDVarkel>(emu.port(), 921600, true);
        AutoFirmwareFlasher& f = make_flasher(handle->port(), handle->kvt_protocol());

        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_for([&] {
            return rec.count(QStringLiteral("[1/5] 开始下载固件...")) == 1;
        })) << rec.dump();
        f.stop_flash();
        EXPECT_TRUE(wait_for([&] { return !rec.completion_list().empty(); }, 3000));
        expect_one_failure();
        // The run ended in the download, before any command went to the tester.
        EXPECT_EQ(frames_with_id(emu, emulator::kEnterBootloader), 0);
    }

    // Destroying the flasher mid-run must stop the run and join its threads quickly, delivering
    // the final false completion and the stopped status.
    TEST_F(FlasherPtyTest, DestroyingTheFlasherMidRunStopsAndJoinsItsThreads)
    {
        options.timings.detect_timeout_s = 60.0;
        options.timings.detect_event_wait_s = 60.0;
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::normal);
        emu.set_reenumerate_delay(60.0);
        handle = std::make_shared<PDVarkel>(emu.port(), 921600, true);
        AutoFirmwareFlasher& f = make_flasher(handle->port(), handle->kvt_protocol());
        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_for(
            [&] { return rec.count(QStringLiteral("等待设备进入Bootloader模式...")) == 1; }, 10000))
            << rec.dump();

        std::atomic<bool> gone { false };
        // Destroying on a separate thread lets a hung destructor show as gone staying false after
        // 3 s instead of blocking the test itself.
        std::thread destroyer([&] {
            flasher.reset();
            gone = true;
        });
        EXPECT_TRUE(wait_for([&] { return gone.load(); }, 3000));
        destroyer.join();
        // Exactly one completion, false, was delivered during destruction.
        EXPECT_EQ(rec.completion_list(), std::vector<bool> { false });
        // Everything queued before the end was still delivered.
        EXPECT_EQ(rec.count(QStringLiteral("烧录操作已停止")), 1) << rec.dump();
    }

    TEST_F(FlasherPtyTest, StopDuringTheTransferSendsNoFurtherBlock)
    {
        // Every block is answered, one every 0.1 s: a stop that let the sender go on would show
        // as further blocks at once.
        options.ymodem.block_pause_s = 0.1;
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        ASSERT_TRUE(f.start_auto_flash());
        // Stop only once at least three data blocks have arrived, so the transfer is under way.
        ASSERT_TRUE(wait_for([&] { return peers[0]->blocks_received() >= 3; }, 20000))
            << rec.dump();
        f.stop_flash();
        // Right after stop_flash the run is either still flagged as flashing or has already
        // reported its completion.
        EXPECT_TRUE(f.is_flashing || !rec.completion_list().empty());
        EXPECT_TRUE(wait_for([&] { return !rec.completion_list().empty(); }, 3000));
        expect_one_failure(true);
        // Snapshot of bytes and blocks after the run ended. At 0.1 s per block, a sender still
        // running would add about five blocks in the 500 ms that follow.
        const int sent = emu.bootloader_bytes().size();
        const int blocks = peers[0]->blocks_received();
        idle(500);
        EXPECT_EQ(emu.bootloader_bytes().size(), sent);
        EXPECT_EQ(peers[0]->blocks_received(), blocks);
        // The three blocks waited for, plus at most the one in flight at the stop.
        EXPECT_LE(blocks, 4); // at most the block that was on its way
        EXPECT_FALSE(peers[0]->wait_complete(0.0));
        // The port is closed after a stop during the transfer.
        EXPECT_FALSE(handle->port()->is_open());
    }

    // A second start during a run is refused with a status. The first run goes on to one
    // successful completion on a single download.
    TEST_F(FlasherPtyTest, SecondStartWhileRunningIsRefused)
    {
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        ASSERT_TRUE(f.start_auto_flash());
        EXPECT_FALSE(f.start_auto_flash());
        EXPECT_TRUE(f.is_flashing);
        ASSERT_TRUE(wait_success()) << rec.dump();
        idle(100);
        EXPECT_EQ(rec.count(QStringLiteral("烧录正在进行中，请勿重复操作")), 1);
        EXPECT_EQ(rec.completion_list(), std::vector<bool> { true });
        EXPECT_EQ(server.request_count(UpdateServerConfig::kSystemFirmwarePath), 1);
        EXPECT_EQ(peers[0]->image(), system_image);
    }

    struct RefusedBlockCase
    {
        const char* name;
        int refused_sends; // sends of the last block answered with "C" (1000: every one)
        // Whether the repeat of the last block is finally taken and the image completed.
        bool flashed;
    };

    class LastBlockRefused : public FlasherPtyTest,
                             public ::testing::WithParamInterface<RefusedBlockCase>
    {
    };

    // A receiver that keeps answering the last block with "C" has not got the whole image:
    // the run fails, and says which block; one that takes the repeat gets the image whole.
    TEST_P(LastBlockRefused, EndsTheRunAsTheReceiverTookIt)
    {
        const RefusedBlockCase& c = GetParam();
        // Number of the last data block, the image rounded up to whole 1024-byte blocks: a
        // 5000-byte image gives (5000 + 1023) / 1024 = 5.
        const int last = (system_image.size() + 1023) / 1024;
        YmodemReceiver::Script script = prompt_script();
        // The receiver answers this many sends of the last block with "C" instead of taking it.
        script.refused_blocks[last] = c.refused_sends;
        script.ask_again_interval_s = 0.1;
        options.ymodem.ack_wait_s = 0.4;
        options.ymodem.late_c_wait_s = 1.5;
        emulator::KvtEmulator& emu =
            add_tester(emulator::Mode::bootloader, std::make_shared<YmodemBootloaderPeer>(script));
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        ASSERT_TRUE(f.start_auto_flash());
        if (c.flashed) {
            ASSERT_TRUE(wait_success()) << rec.dump();
            EXPECT_EQ(rec.completion_list(), std::vector<bool> { true });
            ASSERT_TRUE(peers[0]->wait_complete(2.0));
            EXPECT_EQ(peers[0]->image(), system_image);
            EXPECT_TRUE(peers[0]->errors().isEmpty())
                << peers[0]->errors().join('\n').toStdString();
        } else {
            expect_one_failure(true);
            EXPECT_EQ(rec.count(QStringLiteral("烧录: 数据包%1确认超时").arg(last)), 1)
                << rec.dump();
            EXPECT_EQ(rec.count(QStringLiteral("烧录: 发送结束信号...")), 0);
            // The receiver has every block but the last.
            EXPECT_EQ(peers[0]->blocks_received(), last - 1);
            EXPECT_FALSE(peers[0]->wait_complete(0.0));
            const std::vector<int> progress = rec.progress_list();
            // Progress never reaches 100 when the last block is not taken.
            EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 0);
        }
        // When never taken, the last block is refused three times before the run gives up; when
        // taken, refusals equal the refused sends, here 1.
        EXPECT_EQ(peers[0]->refusals(), c.flashed ? c.refused_sends : 3);
    }

    INSTANTIATE_TEST_SUITE_P(FlasherPty, LastBlockRefused,
        ::testing::Values(RefusedBlockCase { "OnceThenTaken", 1, true },
            RefusedBlockCase { "NeverTaken", 1000, false }),
        [](const auto& info) { return std::string(info.param.name); });

    // Block 3 gets no answer and the acknowledgement wait is 30 s, so the sender is waiting on
    // block 3 when the tester is unplugged. The unplug, not a timeout, ends the run, and the port
    // is left closed.
    TEST_F(FlasherPtyTest, TesterUnpluggedMidTransferFails)
    {
        YmodemReceiver::Script script = prompt_script();
        script.block_answers[3] = QByteArray();
        options.ymodem.ack_wait_s = 30.0;
        emulator::KvtEmulator& emu =
            add_tester(emulator::Mode::bootloader, std::make_shared<YmodemBootloaderPeer>(script));
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_for([&] { return peers[0]->blocks_received() >= 3; }, 20000))
            << rec.dump();
        // Pulled once at least three blocks were taken, while the sender waits on the unanswered
        // block.
        emu.unplug();
        expect_one_failure(true);
        EXPECT_EQ(rec.count(QStringLiteral("固件烧录失败或超时")), 1) << rec.dump();
        EXPECT_FALSE(handle->port()->is_open());
    }

} // namespace
} // namespace kvt::test
