// The flashers end to end: the emulated tester on a pseudo-terminal, the loopback update
// server, the real port object, on shortened timings. Flash runs that go through.
#include "auto_kernel_flasher.h"
#include "bootloader_api.h"
#include "flasher_pty_fixture.h"
#include "pd_varkel.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace kvt::test {
namespace {

    // 0-20 from the download (with the bases 10 and 15 while it has not passed them), 25, the
    // transfer's 26-45, then 100 twice; never falling.
    void expect_system_progress(const std::vector<int>& progress)
    {
        // A run that ends well reports at least 20, 25, 45 and the two 100s, so a list shorter
        // than four fails here, before the index size() - 2 below is taken.
        ASSERT_GE(progress.size(), 4u);
        // is_sorted accepts equal neighbours, so repeats such as the closing pair of 100s pass,
        // while any fall fails.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        for (int p : progress) {
            SCOPED_TRACE(p);
            // Only the download's band, the transfer's band and the final 100 are allowed. For
            // example, 30 passes, while 22 or 50 would fail.
            EXPECT_TRUE((p >= 0 && p <= 20) || (p >= 25 && p <= 45) || p == 100);
        }
        // Each of these three values must show up at least once: the download's end (20), the
        // transfer's start (25) and the transfer's end (45).
        for (int must : { 20, 25, 45 })
            EXPECT_NE(std::find(progress.begin(), progress.end(), must), progress.end()) << must;
        // With the count below, the two 100s must be the last two entries and there must be no
        // third. For example, [..., 45, 100, 100] passes.
        EXPECT_EQ(progress[progress.size() - 1], 100);
        EXPECT_EQ(progress[progress.size() - 2], 100);
        EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 2);
    }

    // Every successful run is held to this: one completion report, and it is true; the success
    // line exactly twice; no failure line; and the reports arrived off the GUI thread.
    void expect_success(const FlashRecord& rec)
    {
        EXPECT_EQ(rec.completion_list(), std::vector<bool> { true }) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("固件烧录成功完成")), 2) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("固件烧录失败")), 0) << rec.dump();
        EXPECT_FALSE(rec.on_gui_thread);
    }

    TEST_F(FlasherPtyTest, SystemUpdateFromNormalModeTakesTheSamePortObjectToTheBootloader)
    {
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::normal, nullptr, 0.5);
        // The flasher is given the handle's own port and protocol objects. The copy taken just
        // below lets the test check afterwards that the same object was reopened on the
        // bootloader.
        handle = std::make_shared<PDVarkel>(emu.port(), 921600, true);
        const SerialPortPtr port = handle->port();
        AutoFirmwareFlasher& f = make_flasher(port, handle->kvt_protocol());

        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_success()) << rec.dump();
        expect_success(rec);

        EXPECT_EQ(rec.count(QStringLiteral("使用已连接设备开始烧录...")), 1);
        // Exactly one enter-bootloader frame reaches the tester, so the command is not repeated
        // once the tester has switched.
        EXPECT_EQ(frames_with_id(emu, emulator::kEnterBootloader), 1);
        EXPECT_EQ(emu.mode(), emulator::Mode::bootloader);
        ASSERT_TRUE(peers[0]->wait_complete(2.0));
        // peers[0] is the receiver behind the first tester added. The image it put together must
        // equal the served system image byte for byte.
        EXPECT_EQ(peers[0]->image(), system_image);
        EXPECT_EQ(peers[0]->file_name(), QStringLiteral("KVT_MPP_V2.bin"));
        EXPECT_TRUE(peers[0]->errors().isEmpty()) << peers[0]->errors().join('\n').toStdString();
        // The handle's own object now points at the bootloader, open at 115200.
        EXPECT_EQ(handle->port(), port);
        EXPECT_TRUE(port->is_open());
        EXPECT_EQ(port->port(), emu.port());
        // Both ends must agree on 115200: the port object's setting and the line the emulator
        // actually sees.
        EXPECT_EQ(port->baudrate(), 115200);
        EXPECT_EQ(emu.line_settings().baud, 115200);
        EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
        // The normal-mode stream that followed the tester into its bootloader was drained.
        // (More than the receiver's few prompts: whole live frames.)
        EXPECT_TRUE(rec.any_starting(QStringLiteral("清理KVT残留数据 ("))) << rec.dump();
        EXPECT_GT(drained_total(), 200) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("[3/5] 进入Bootloader模式")), 1);
        EXPECT_EQ(rec.count(QStringLiteral("检测到新的Bootloader设备: ") + emu.port()), 1);
        EXPECT_EQ(rec.count(QStringLiteral("设置bootloader波特率: 115200")), 1);
        EXPECT_TRUE(rec.any_starting(QStringLiteral("[1/5] "))) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("烧录: 固件传输完成！")), 1) << rec.dump();
        // Waits until 100 has been reported twice before the whole list is checked, so the check
        // never runs on a partial list.
        EXPECT_TRUE(wait_progress(100, 2));
        expect_system_progress(rec.progress_list());
    }

    TEST_F(FlasherPtyTest, SystemUpdateFromBootloaderModeSendsNoCommand)
    {
        // No protocol object is passed, so the flasher has no way to send a KVT command. The run
        // must find the bootloader already present and still drain the port.
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_success()) << rec.dump();
        expect_success(rec);
        EXPECT_EQ(rec.count(QStringLiteral("发现已存在的Bootloader设备: ") + emu.port()), 1);
        EXPECT_EQ(rec.count(QStringLiteral("发送进入Bootloader命令...")), 0);
        EXPECT_TRUE(rec.any_starting(QStringLiteral("KVT数据清理完成"))) << rec.dump();
        ASSERT_TRUE(peers[0]->wait_complete(2.0));
        EXPECT_EQ(peers[0]->image(), system_image);
        EXPECT_TRUE(handle->port()->is_open());
        EXPECT_TRUE(wait_progress(100, 2));
        expect_system_progress(rec.progress_list());
    }

    TEST_F(FlasherPtyTest, KernelUpdateFromNormalModeSendsFastbootFromAFreshProtocolObject)
    {
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::normal, nullptr, 0.5);
        handle = std::make_shared<PDVarkel>(emu.port(), 921600, true);
        // The handle's protocol object has numbered frames already.
        handle->kvt_protocol()->check_sn_cmd();
        handle->kvt_protocol()->check_version_cmd();
        ASSERT_TRUE(wait_for([&] { return emu.host_frames().size() == 2; }));
        make_flasher<AutoKernelFlasher>(handle->port(), handle->kvt_protocol());

        ASSERT_TRUE(flasher->start_auto_flash());
        ASSERT_TRUE(wait_success()) << rec.dump();
        expect_success(rec);

        // The run asks the tester its serial number for the record, then sends command 4.
        const auto frames = emu.host_frames();
        // Exactly four frames: the two sent above, the run's serial-number query and the fastboot
        // command.
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[2].cmd, emulator::kCheckSn);
        EXPECT_EQ(frames[3].cmd, emulator::kEnterFastboot);
        EXPECT_EQ(frames[3].payload, QByteArray(1, '\x01'));
        // The fastboot frame carries sequence 1 even though the handle's object has already
        // numbered two frames.
        EXPECT_EQ(frames[3].seq, 1);
        EXPECT_EQ(frames_with_id(emu, emulator::kEnterBootloader), 0);
        EXPECT_TRUE(emu.fastboot());
        ASSERT_TRUE(peers[0]->wait_complete(2.0));
        EXPECT_EQ(peers[0]->image(), kernel_image);
        EXPECT_EQ(peers[0]->file_name(), QStringLiteral("KVT_MPP_V2.bin"));
        // A kernel run fetches the kernel path once and never asks for the system image.
        EXPECT_EQ(server.request_count(UpdateServerConfig::kKernelFirmwarePath), 1);
        EXPECT_EQ(server.request_count(UpdateServerConfig::kSystemFirmwarePath), 0);
        EXPECT_EQ(handle->port()->port(), emu.port());
        EXPECT_EQ(emu.line_settings().baud, 115200);
        EXPECT_TRUE(rec.any_starting(QStringLiteral("KVT数据清理完成"))) << rec.dump();
        EXPECT_TRUE(emu.violations().isEmpty()) << emu.violations().join('\n').toStdString();
    }

    TEST_F(FlasherPtyTest, KernelUpdateFromBootloaderModeTakesThePortWithoutDrain)
    {
        // Unlike the system run from the bootloader, the cleanup line must be absent here (see the
        // any_starting check below): the port is used without a drain.
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        make_flasher<AutoKernelFlasher>(handle->port(), nullptr);

        ASSERT_TRUE(flasher->start_auto_flash());
        ASSERT_TRUE(wait_success()) << rec.dump();
        expect_success(rec);
        EXPECT_EQ(rec.count(QStringLiteral("检查是否已存在Bootloader设备...")), 1);
        EXPECT_EQ(rec.count(QStringLiteral("发现已存在的Bootloader设备: ") + emu.port()), 1);
        EXPECT_EQ(rec.count(QStringLiteral("成功连接到现有Bootloader设备: ") + emu.port()), 1);
        EXPECT_FALSE(rec.any_starting(QStringLiteral("KVT数据清理完成"))) << rec.dump();
        ASSERT_TRUE(peers[0]->wait_complete(2.0));
        EXPECT_EQ(peers[0]->image(), kernel_image);
    }

    // The bytes that passed the image check are the bytes sent, even when the downloader holds
    // another image by the time of the transfer.
    class CheckedBytesSent : public FlasherPtyTest, public ::testing::WithParamInterface<bool>
    {
    };

    TEST_P(CheckedBytesSent, EvenWhenTheDownloaderIsRefilledAfterTheCheck)
    {
        // false runs the system flasher and true runs the kernel flasher. The suffix generator in
        // the instantiation below names the cases accordingly.
        const bool kernel = GetParam();
        const char* path = kernel ? UpdateServerConfig::kKernelFirmwarePath
                                  : UpdateServerConfig::kSystemFirmwarePath;
        const QByteArray checked = kernel ? kernel_image : system_image;
        // The later image is 512 bytes longer than the checked one, so a mix-up shows in the size
        // as well as in the content.
        const QByteArray later = make_image(checked.size() + 512, 9);
        // The server answers the first request with the checked image and the second with the
        // later one.
        server.script(path, { HttpReply::ok(checked), HttpReply::ok(later) });
        std::atomic<AutoFirmwareFlasher*> self { nullptr };
        std::atomic<bool> refilled { false };
        // The callback only acts once self has been set (see below). self and refilled are atomics
        // because the callback runs on the run's thread while the test thread sets and reads them.
        options.checkpoint = [&](const char* point) {
            // On the run's thread, right after the check: the downloader takes the next image.
            if (std::string(point) == "checked" && self)
                refilled = self.load()->downloader().download_firmware(true, 1);
        };
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = kernel ? static_cast<AutoFirmwareFlasher&>(
                                     make_flasher<AutoKernelFlasher>(handle->port(), nullptr))
                                        : make_flasher(handle->port(), nullptr);
        self = &f;

        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_success()) << rec.dump();
        // These lines prove the refill really happened: two requests were made, and the downloader
        // now holds the later image.
        ASSERT_TRUE(refilled);
        ASSERT_EQ(server.request_count(path), 2);
        ASSERT_TRUE(f.downloader().last_download());
        ASSERT_EQ(f.downloader().last_download()->data, later);
        ASSERT_TRUE(peers[0]->wait_complete(2.0));
        // The sizes are compared first, so a length mix-up fails with a short message before the
        // full content check.
        EXPECT_EQ(peers[0]->image().size(), checked.size());
        EXPECT_TRUE(peers[0]->image() == checked);
    }

    INSTANTIATE_TEST_SUITE_P(FlasherPty, CheckedBytesSent, ::testing::Values(false, true),
        [](const auto& info) { return std::string(info.param ? "Kernel" : "System"); });

    // The direct flash runs on the caller's thread, which must not be the GUI thread.
    bool run_direct(AutoFirmwareFlasher& f, const QString& path = QString())
    {
        // done is polled across threads, so it is atomic. ok is read only after the join, and the
        // join orders that read after the caller's write.
        std::atomic<bool> done { false };
        bool ok = false;
        std::thread caller([&] {
            ok = f._flash_firmware_direct(path);
            done = true;
        });
        // The wait is bounded. If it times out, the join still blocks until the thread ends, and
        // the EXPECT records the overrun. The join must happen in any case, because the lambda
        // holds references to these locals.
        const bool finished = test::wait_for([&] { return done.load(); }, 30000);
        caller.join();
        EXPECT_TRUE(finished);
        return ok;
    }

    TEST_F(FlasherPtyTest, DirectFlashProvesTheReceiverWithRbAndSendsTheImage)
    {
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        ASSERT_TRUE(run_direct(f)) << rec.dump();
        ASSERT_TRUE(wait_success()) << rec.dump();
        EXPECT_EQ(rec.completion_list(), std::vector<bool> { true });
        // A direct run counts four steps, not five. Its first progress value, 5, is the four-step
        // base.
        EXPECT_EQ(f.total_steps, 4);
        EXPECT_TRUE(peers[0]->rb_command_seen());
        EXPECT_EQ(rec.count(QStringLiteral("设备Ymodem就绪性测试通过")), 1) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("[4/4] 烧录固件")), 1) << rec.dump();
        ASSERT_TRUE(peers[0]->wait_complete(2.0));
        EXPECT_EQ(peers[0]->image(), system_image);
        // The readiness command is the first thing the bootloader receives, ahead of any Ymodem
        // traffic.
        EXPECT_TRUE(emu.bootloader_bytes().startsWith("rb -E\r"));

        EXPECT_TRUE(wait_progress(100, 1));
        const std::vector<int> progress = rec.progress_list();
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.front(), 5);
        EXPECT_EQ(progress.back(), 100);
        for (int p : progress)
            EXPECT_TRUE((p >= 5 && p <= 20) || p >= 35) << p;
    }

    TEST_F(FlasherPtyTest, DirectFlashWithoutACSendsNoYmodemByte)
    {
        YmodemReceiver::Script script = prompt_script(0.0); // one C at start, read away
        // The receiver echoes the rb command but, having offered its one C at the start, sends no
        // further C. The readiness test therefore times out.
        script.rb_answer = QByteArray("rb -E\r\n");
        emulator::KvtEmulator& emu =
            add_tester(emulator::Mode::bootloader, std::make_shared<YmodemBootloaderPeer>(script));
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        EXPECT_FALSE(run_direct(f));
        expect_one_failure(true);
        // The timeout is first logged as something to push past, then the run is ended without the
        // transfer.
        EXPECT_EQ(rec.count(QStringLiteral("设备Ymodem就绪性测试超时，但继续尝试")), 1);
        EXPECT_EQ(rec.count(QStringLiteral("Ymodem就绪性测试未通过，终止烧录")), 1);
        // The tester receives the rb command and nothing after it, so no Ymodem byte was sent.
        EXPECT_EQ(emu.bootloader_bytes(), QByteArray("rb -E\r"));
        EXPECT_EQ(peers[0]->blocks_received(), 0);
    }

    QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
    {
        // EXPECT rather than ASSERT is used here, because gtest's ASSERT macros can only be used
        // in functions that return void. The path is returned even if the write failed.
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(data), data.size());
        return path;
    }

    // The engineer's file is what the tester gets, not the server's image.
    TEST_F(FlasherPtyTest, DirectFlashWritesThePickedFile)
    {
        QTemporaryDir dir;
        // 15000 bytes divided by 1024 is 14.65, which the status lines below show as 14.6 KB.
        const QByteArray picked = make_image(15000, 7);
        const QString path = write_file(dir, QStringLiteral("picked_fw.bin"), picked);
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        // On the flasher's own thread, as the advanced tool starts it.
        ASSERT_TRUE(f.start_direct_flash(path)) << rec.dump();
        ASSERT_TRUE(wait_success()) << rec.dump();
        EXPECT_EQ(rec.completion_list(), std::vector<bool> { true });
        ASSERT_TRUE(peers[0]->wait_complete(2.0));
        EXPECT_EQ(peers[0]->image(), picked);
        // The picked file replaces the download altogether: the server is never asked.
        EXPECT_EQ(server.request_count(UpdateServerConfig::kSystemFirmwarePath), 0);
        EXPECT_EQ(rec.count(QStringLiteral("[1/4] 读取固件文件")), 1) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("读取固件文件: ") + path), 1) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("开始烧录固件: picked_fw.bin (大小: 14.6 KB)")), 1)
            << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("固件烧录成功: picked_fw.bin (大小: 14.6 KB)")), 1)
            << rec.dump();
    }

    // One row of the refusal test. name becomes the test's suffix.
    struct BadFileCase
    {
        const char* name;
        std::optional<QByteArray> content; // none: no such file
        const char* reason; // the start of the refusal's text
    };

    class DirectFlashBadFile : public FlasherPtyTest,
                               public ::testing::WithParamInterface<BadFileCase>
    {
    };

    // A file that is no image is refused by the download's checks before the tester hears a
    // byte, and the server's image is not sent in its place.
    TEST_P(DirectFlashBadFile, IsRefusedBeforeTheBootloaderIsTouched)
    {
        const BadFileCase& c = GetParam();
        QTemporaryDir dir;
        // The Missing row uses a path inside the temporary directory that is never written.
        const QString path = c.content ? write_file(dir, QStringLiteral("fw.bin"), *c.content)
                                       : dir.filePath(QStringLiteral("missing.bin"));
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        EXPECT_FALSE(run_direct(f, path));
        expect_one_failure();
        EXPECT_TRUE(rec.any_starting(QString::fromUtf8(c.reason))) << rec.dump();
        EXPECT_EQ(server.request_count(UpdateServerConfig::kSystemFirmwarePath), 0);
        // The tester receives no byte at all, not even the readiness command, so the refusal comes
        // before any contact.
        EXPECT_TRUE(emu.bootloader_bytes().isEmpty());
        EXPECT_EQ(peers[0]->blocks_received(), 0);
    }

    INSTANTIATE_TEST_SUITE_P(FlasherPty, DirectFlashBadFile,
        ::testing::Values(BadFileCase { "Missing", std::nullopt, "无法读取固件文件: " },
            BadFileCase { "Empty", QByteArray(), "固件为空" },
            BadFileCase { "Text", QByteArray("not an image, just notes\n"),
                "固件文件是文本或网页，不是固件" },
            BadFileCase { "OverTheCap", make_image(4 * 1024 * 1024 + 1), "固件大于 4194304 字节" }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST_F(FlasherPtyTest, DirectFlashOnAClosedPortSaysWhyThenEndsAsAFailure)
    {
        // The port object is created but never opened.
        SerialPortPtr closed = make_serial_port();
        AutoFirmwareFlasher& f = make_flasher(closed, nullptr);
        EXPECT_FALSE(f._flash_firmware_direct());
        // A completion report must arrive even though the run stops before any I/O.
        ASSERT_TRUE(wait_for([&] { return !rec.completion_list().empty(); })) << rec.dump();
        idle(100); // nothing further may arrive
        EXPECT_EQ(rec.completion_list(), std::vector<bool> { false }) << rec.dump();
        EXPECT_FALSE(f.is_flashing);
        // The only status is the not-connected message: no step line comes before it.
        EXPECT_EQ(rec.status_list(), QStringList { QStringLiteral("串口未连接，无法执行烧录") });
        EXPECT_EQ(server.request_count(UpdateServerConfig::kSystemFirmwarePath), 0);
    }

} // namespace
} // namespace kvt::test
