// The flashers' threads end to end: one thread and one order for every report, a destroy at any
// step of a run, a stop inside the port takeover, the transfer guard on a vanished port, a start
// while the last run ends, and the kernel flasher keeping to the run's own tester, also when it
// comes back under another name.
#include "auto_kernel_flasher.h"
#include "bootloader_api.h"
#include "fake_serial_port.h"
#include "flasher_pty_fixture.h"
#include "pd_varkel.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace kvt::test {
namespace {

    /// Every report in one sequence, with the threads it came from.
    struct Sequence
    {
        mutable std::mutex mutex; // guards everything below
        QStringList events; // "s:<status>", "p:<percent>", "c:<flag>"
        std::set<std::thread::id> threads;

        void add(const QString& event)
        {
            std::lock_guard<std::mutex> g(mutex);
            events << event;
            threads.insert(std::this_thread::get_id());
        }

        QStringList list() const
        {
            std::lock_guard<std::mutex> g(mutex);
            return events;
        }

        std::size_t thread_count() const
        {
            std::lock_guard<std::mutex> g(mutex);
            return threads.size();
        }
    };

    void record_sequence(AutoFirmwareFlasher& f, Sequence& seq)
    {
        f.set_status_callback([&seq](const QString& s) { seq.add(QStringLiteral("s:") + s); });
        f.set_progress_callback([&seq](int p) { seq.add(QStringLiteral("p:%1").arg(p)); });
        f.set_complete_callback([&seq](bool ok) { seq.add(ok ? "c:1" : "c:0"); });
    }

    TEST_F(FlasherPtyTest, EveryReportComesOnOneThreadInTheOrderTheRunMadeIt)
    {
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::normal, nullptr, 0.3);
        handle = std::make_shared<PDVarkel>(emu.port(), 921600, true);
        AutoFirmwareFlasher& f = make_flasher(handle->port(), handle->kvt_protocol());
        Sequence seq;
        record_sequence(f, seq);

        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_for([&] { return seq.list().contains(QStringLiteral("c:1")); }, 30000))
            << seq.list().join('\n').toStdString();
        idle(100);
        const QStringList events = seq.list();
        // The download's own texts come inside its step, before the next one begins.
        const int download_done =
            events.indexOf(QStringLiteral("s:[1/5] 固件下载完成（保存在内存中）"));
        ASSERT_GE(download_done, 0) << events.join('\n').toStdString();
        EXPECT_GT(download_done, events.indexOf(QStringLiteral("s:[1/5] 下载固件到内存")));
        EXPECT_LT(download_done, events.indexOf(QStringLiteral("s:[2/5] 检查固件文件")));
        EXPECT_LT(events.indexOf(QStringLiteral("s:[2/5] 检查固件文件")),
            events.indexOf(QStringLiteral("s:[3/5] 进入Bootloader模式")));
        // The run's last word comes before its completion, and nothing after it.
        ASSERT_GE(events.size(), 2);
        EXPECT_EQ(events.last(), QStringLiteral("c:1"));
        EXPECT_EQ(events[events.size() - 2], QStringLiteral("s:固件烧录成功完成"));
        EXPECT_EQ(seq.thread_count(), 1u);
        EXPECT_TRUE(f.idle());
        flasher.reset(); // before the record its callbacks write into
    }

    struct DestroyCase
    {
        const char* name;
        const char* point; // where the run is held while the destroy begins
    };

    class DestroyMidRun : public FlasherPtyTest, public ::testing::WithParamInterface<DestroyCase>
    {
    };

    TEST_P(DestroyMidRun, ReturnsPromptlyAndReportsOneFailure)
    {
        const DestroyCase& c = GetParam();
        std::atomic<bool> reached { false };
        std::atomic<bool> destroying { false };
        options.checkpoint = [&](const char* point) {
            if (std::string(point) != c.point || reached.exchange(true))
                return;
            // Hold the run until the destroy is under way, then let it go on into its step.
            QDeadlineTimer deadline(5000);
            while (!destroying && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        };
        YmodemReceiver::Script script = prompt_script();
        emulator::KvtEmulator& emu =
            add_tester(emulator::Mode::normal, std::make_shared<YmodemBootloaderPeer>(script));
        handle = std::make_shared<PDVarkel>(emu.port(), 921600, true);
        AutoFirmwareFlasher& f = make_flasher(handle->port(), handle->kvt_protocol());
        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_for([&] { return reached.load(); }, 20000)) << rec.dump();

        AutoFirmwareFlasher* doomed = flasher.release();
        std::atomic<bool> gone { false };
        std::thread destroyer([&] {
            destroying = true;
            delete doomed;
            gone = true;
        });
        const bool returned = wait_for([&] { return gone.load(); }, 5000);
        if (!returned) {
            destroyer.detach(); // hung: nothing more can be checked
            FAIL() << "the destroy did not return\n" << rec.dump();
        }
        destroyer.join();
        EXPECT_EQ(rec.completion_list(), std::vector<bool> { false }) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("固件烧录成功完成")), 0);
    }

    INSTANTIATE_TEST_SUITE_P(AutoFirmwareFlasher, DestroyMidRun,
        ::testing::Values(DestroyCase { "AtTheStart", "run" },
            DestroyCase { "AfterTheCheck", "checked" },
            DestroyCase { "BeforeTheDetection", "detect" },
            DestroyCase { "BeforeTheReopen", "connect" },
            DestroyCase { "BeforeTheTransfer", "transfer" }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST_F(FlasherPtyTest, StopInsideThePortTakeoverReopensNothing)
    {
        AutoFirmwareFlasher* self = nullptr;
        std::atomic<int> connects { 0 };
        options.checkpoint = [&](const char* point) {
            // The stop lands between the close and the reopen of the first takeover.
            if (std::string(point) == "connect" && connects++ == 0)
                self->stop_flash();
        };
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        self = &make_flasher(handle->port(), nullptr);

        ASSERT_TRUE(self->start_auto_flash());
        expect_one_failure();
        EXPECT_EQ(connects.load(), 1);
        EXPECT_FALSE(rec.any_starting(QStringLiteral("成功连接到"))) << rec.dump();
        EXPECT_FALSE(handle->port()->is_open());
        EXPECT_EQ(peers[0]->blocks_received(), 0);
    }

    TEST_F(FlasherPtyTest, GuardTimeOutOnAVanishedPortIsAFailure)
    {
        // The sender sleeps before each block, past the guard; the tester goes meanwhile.
        options.ymodem.block_pause_s = 0.8;
        options.timings.transfer_timeout_s = 0.3;
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_for(
            [&] { return rec.count(QStringLiteral("烧录: 开始数据传输...")) == 1; }, 20000))
            << rec.dump();
        emu.unplug();
        expect_one_failure(true);
        EXPECT_FALSE(rec.any_starting(QStringLiteral("设备断开连接，传输可能已成功完成")))
            << rec.dump();
        EXPECT_FALSE(peers[0]->wait_complete(0.0));
    }

    TEST_F(FlasherPtyTest, AStartWhileTheLastRunEndsKeepsEveryReportOfItsRun)
    {
        // The first run fails at its download (three tries), the second one gets the image.
        server.script(UpdateServerConfig::kSystemFirmwarePath,
            { HttpReply::error(404), HttpReply::error(404), HttpReply::error(404),
                HttpReply::ok(system_image) });
        std::mutex m;
        std::condition_variable cv;
        bool second_tried = false; // guarded by m
        std::atomic<int> endings { 0 };
        options.checkpoint = [&](const char* point) {
            if (std::string(point) != "ending" || endings++ != 0)
                return;
            // The first run is held at its end until the second start has been tried.
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return second_tried; });
        };
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);
        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_for([&] { return endings.load() == 1; }, 20000)) << rec.dump();

        const bool accepted = f.start_auto_flash();
        {
            std::lock_guard<std::mutex> g(m);
            second_tried = true;
        }
        cv.notify_all();
        if (!accepted) {
            // Refused while the first run was still ending: it may start once that has ended.
            ASSERT_TRUE(wait_for([&] { return rec.completion_list().size() == 1; })) << rec.dump();
            ASSERT_TRUE(f.start_auto_flash()) << rec.dump();
        }
        ASSERT_TRUE(wait_for([&] { return rec.completion_list().size() == 2; }, 30000))
            << rec.dump();
        EXPECT_EQ(rec.completion_list(), (std::vector<bool> { false, true })) << rec.dump();
        ASSERT_TRUE(peers[0]->wait_complete(2.0)) << rec.dump();
        // The transfer reports from the sender's thread: none of the second run's is dropped.
        EXPECT_EQ(rec.count(QStringLiteral("烧录: 固件传输完成！")), 1) << rec.dump();
        const std::vector<int> progress = rec.progress_list();
        EXPECT_NE(std::find(progress.begin(), progress.end(), 45), progress.end()) << rec.dump();
    }

    struct OwnTesterCase
    {
        const char* name;
        emulator::Mode own_mode;
    };

    class KernelOwnTester : public FlasherPtyTest,
                            public ::testing::WithParamInterface<OwnTesterCase>
    {
    };

    TEST_P(KernelOwnTester, FlashesOnlyTheTesterTheRunBeganOn)
    {
        const OwnTesterCase& c = GetParam();
        // The other tester is listed first, in normal mode.
        emulator::KvtEmulator& other = add_tester(emulator::Mode::normal);
        emulator::KvtEmulator& own = add_tester(c.own_mode);
        if (c.own_mode == emulator::Mode::normal)
            handle = std::make_shared<PDVarkel>(own.port(), 921600, true);
        else
            handle = BootloaderAPI::open_port(own.port());
        make_flasher<AutoKernelFlasher>(handle->port(), handle->kvt_protocol());

        ASSERT_TRUE(flasher->start_auto_flash());
        ASSERT_TRUE(wait_success()) << rec.dump();
        ASSERT_TRUE(peers[1]->wait_complete(2.0)) << rec.dump();
        EXPECT_EQ(peers[1]->image(), kernel_image);
        EXPECT_EQ(peers[0]->blocks_received(), 0);
        EXPECT_FALSE(other.fastboot());
        EXPECT_EQ(other.line_settings().baud, 0) << rec.dump(); // never opened by the flasher
        EXPECT_EQ(handle->port()->port(), own.port());
    }

    INSTANTIATE_TEST_SUITE_P(AutoKernelFlasher, KernelOwnTester,
        ::testing::Values(OwnTesterCase { "OwnInNormalMode", emulator::Mode::normal },
            OwnTesterCase { "OwnInBootloaderMode", emulator::Mode::bootloader }),
        [](const auto& info) { return std::string(info.param.name); });

    // A transfer left running behind its ended run (the port would not close at the guard's
    // time-out) reports nothing more: its progress and texts would land in the next run's window.
    TEST_F(FlasherPtyTest, TransferLeftBehindItsEndedRunReportsNothing)
    {
        // The fake port takes the bootloader tester's name: the run finds it already there.
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        auto port = std::make_shared<FakeSerialPort>();
        port->set_port(emu.port());
        port->open();
        auto rx = std::make_shared<YmodemReceiver>(prompt_script(0.05));
        auto rx_mutex = std::make_shared<std::mutex>(); // the sender may outlive this body
        port->set_responder([rx, rx_mutex](const QByteArray& w) {
            std::lock_guard<std::mutex> g(*rx_mutex);
            const QByteArray answer = rx->feed(w);
            // Block 3 is answered only after the guard has given up.
            const double delay = rx->blocks_received() == 3 && !answer.isEmpty() ? 1.0 : 0.0;
            return std::vector<FakeSerialPort::Reply> { { answer, delay } };
        });

        // The receiver asks for the file by itself, as the bootloader does.
        struct Ticker
        {
            std::atomic<bool> on { true };
            std::thread thread;

            ~Ticker()
            {
                on = false;
                thread.join();
            }
        } ticker;

        ticker.thread = std::thread([&ticker, rx, rx_mutex, port] {
            while (ticker.on) {
                QByteArray prompt;
                {
                    std::lock_guard<std::mutex> g(*rx_mutex);
                    prompt = rx->poll();
                }
                if (!prompt.isEmpty())
                    port->feed_received(prompt);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        options.timings.direct_transfer_timeout_s = 0.4;
        options.checkpoint = [&](const char* point) {
            if (std::string(point) == "transfer")
                port->fail_closes(true);
        };
        AutoFirmwareFlasher& f = make_flasher(port, nullptr);

        std::atomic<bool> done { false };
        bool ok = true;
        std::thread caller([&] {
            ok = f._flash_firmware_direct(QString()); // the server's image
            done = true;
        });
        ASSERT_TRUE(wait_for([&] { return done.load(); }, 30000));
        caller.join();
        EXPECT_FALSE(ok);
        ASSERT_TRUE(wait_end(QStringLiteral("固件烧录失败"))) << rec.dump();
        const QStringList statuses = rec.status_list();
        const std::vector<int> progress = rec.progress_list();

        // The sender goes on once block 3 is answered, and finishes the file.
        ASSERT_TRUE(wait_for(
            [&] {
                std::lock_guard<std::mutex> g(*rx_mutex);
                return rx->complete();
            },
            10000))
            << rec.dump();
        idle(200);
        EXPECT_EQ(rec.status_list(), statuses) << rec.dump();
        EXPECT_EQ(rec.progress_list(), progress);
        EXPECT_EQ(rec.completion_list(), std::vector<bool> { false });
        port->fail_closes(false);
        flasher.reset();
    }

    enum class Entry { auto_flash, direct };

    class StopBeforeTheRun : public FlasherPtyTest, public ::testing::WithParamInterface<Entry>
    {
    };

    // A stop that comes before the run has begun is not forgotten: the run ends at once, with
    // nothing downloaded and nothing sent to the tester.
    TEST_P(StopBeforeTheRun, EndsTheRunAtOnce)
    {
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        AutoFirmwareFlasher& f = make_flasher(handle->port(), nullptr);

        f.stop_flash();
        if (GetParam() == Entry::auto_flash) {
            ASSERT_TRUE(f.start_auto_flash());
        } else {
            std::atomic<bool> ok { true };
            std::thread caller([&] { ok = f._flash_firmware_direct(QString()); });
            caller.join();
            EXPECT_FALSE(ok);
        }
        expect_one_failure();
        EXPECT_EQ(server.request_count(UpdateServerConfig::kSystemFirmwarePath), 0);
        EXPECT_FALSE(rec.any_starting(QStringLiteral("[3/"))) << rec.dump();
        settle(emu);
        EXPECT_TRUE(emu.bootloader_bytes().isEmpty());
    }

    INSTANTIATE_TEST_SUITE_P(AutoFirmwareFlasher, StopBeforeTheRun,
        ::testing::Values(Entry::auto_flash, Entry::direct), [](const auto& info) {
            return std::string(info.param == Entry::auto_flash ? "AutoFlash" : "DirectFlash");
        });

    // Stops hammered at a run from another thread, at every moment of its short life: whatever
    // the interleaving, the completion is the last report the caller gets.
    TEST_F(FlasherPtyTest, NothingIsReportedAfterTheCompletion)
    {
        server.script(UpdateServerConfig::kSystemFirmwarePath, { HttpReply::error(404) });
        for (int i = 0; i < 40; ++i) {
            SCOPED_TRACE(i);
            Sequence seq;
            auto f = std::make_unique<AutoFirmwareFlasher>(nullptr, nullptr, options);
            record_sequence(*f, seq);
            std::atomic<bool> hammering { true };
            std::thread hammer([&] {
                while (hammering)
                    f->stop_flash();
            });
            ASSERT_TRUE(f->start_auto_flash());
            const bool ended = wait_for([&] { return seq.list().contains("c:0"); }, 10000);
            hammering = false;
            hammer.join();
            ASSERT_TRUE(ended) << seq.list().join('\n').toStdString();
            ASSERT_TRUE(wait_for([&] { return f->idle(); }));
            const QStringList events = seq.list();
            EXPECT_EQ(events.count("c:0"), 1);
            ASSERT_EQ(events.back(), "c:0") << events.join('\n').toStdString();
        }
    }

    enum class Record { at_start, usb_path, sn };

    struct RenamedCase
    {
        const char* name;
        emulator::Mode own_mode;
        std::optional<emulator::Mode> other; // a second tester attached, and its mode
        Record record; // what was recorded before the tester went away
        bool taken; // the renamed tester is flashed
    };

    class KernelRenamedTester : public FlasherPtyTest,
                                public ::testing::WithParamInterface<RenamedCase>
    {
    };

    // A tester that comes back under another name is taken only when the record shows it is
    // the chosen one: its serial number (normal mode) or its USB path. A record taken only once
    // its old name is gone shows nothing, and nothing is taken, alone on the list or not.
    TEST_P(KernelRenamedTester, TakesItOnlyWhenTheRecordShowsIt)
    {
        const RenamedCase& c = GetParam();
        const bool usb = c.record == Record::usb_path;
        emulator::KvtEmulator& own =
            add_tester(c.own_mode, nullptr, 0.0, usb ? QStringLiteral("1-2") : QString());
        own.set_serial_number("KVT-OWN-0001");
        if (c.own_mode == emulator::Mode::normal)
            handle = std::make_shared<PDVarkel>(own.port(), 921600, true);
        else
            handle = BootloaderAPI::open_port(own.port());
        const QString first_name = own.port();
        const TesterMode mode =
            c.own_mode == emulator::Mode::normal ? TesterMode::normal : TesterMode::bootloader;
        const ChosenTester record = record_tester(first_name, port_enumerator()->ports(), mode,
            c.record == Record::sn ? QStringLiteral("KVT-OWN-0001") : QString());
        // It goes away and comes back under another name, as with a new COM number.
        own.reenumerate(c.own_mode);
        ASSERT_TRUE(wait_for([&] {
            const QString now = own.port();
            return !now.isEmpty() && now != first_name;
        }));
        emulator::KvtEmulator* other = c.other ? &add_tester(*c.other) : nullptr;
        if (other)
            other->set_serial_number("KVT-OTHER-02");
        make_flasher<AutoKernelFlasher>(handle->port(), handle->kvt_protocol());
        if (c.record != Record::at_start)
            flasher->set_chosen_tester(record);

        ASSERT_TRUE(flasher->start_auto_flash());
        if (c.taken) {
            ASSERT_TRUE(wait_success()) << rec.dump();
            ASSERT_TRUE(peers[0]->wait_complete(2.0)) << rec.dump();
            EXPECT_EQ(peers[0]->image(), kernel_image);
            EXPECT_EQ(handle->port()->port(), own.port());
            EXPECT_EQ(own.fastboot(), c.own_mode == emulator::Mode::normal);
        } else {
            expect_one_failure();
            const QString cause = flasher->failure_cause();
            EXPECT_TRUE(cause.startsWith(QStringLiteral("未找到所选的测试仪 "))) << rec.dump();
            EXPECT_EQ(rec.count(cause), 1) << rec.dump();
            EXPECT_EQ(peers[0]->blocks_received(), 0);
            EXPECT_FALSE(own.fastboot());
        }
        if (other) {
            EXPECT_EQ(peers[1]->blocks_received(), 0);
            EXPECT_FALSE(other->fastboot());
            EXPECT_EQ(frames_with_id(*other, emulator::kEnterFastboot), 0);
            EXPECT_TRUE(other->bootloader_bytes().isEmpty());
        }
    }

    constexpr auto kRenBoot = emulator::Mode::bootloader;
    constexpr auto kRenNormal = emulator::Mode::normal;

    INSTANTIATE_TEST_SUITE_P(AutoKernelFlasher, KernelRenamedTester,
        ::testing::Values(RenamedCase { "BootloaderAlone", kRenBoot, {}, Record::at_start, false },
            RenamedCase { "BootloaderAloneByUsbPath", kRenBoot, {}, Record::usb_path, true },
            RenamedCase {
                "BootloaderBesideABootloader", kRenBoot, kRenBoot, Record::at_start, false },
            RenamedCase { "BootloaderBesideABootloaderByUsbPath", kRenBoot, kRenBoot,
                Record::usb_path, true },
            RenamedCase {
                "BootloaderBesideANormalTester", kRenBoot, kRenNormal, Record::at_start, false },
            RenamedCase { "NormalAlone", kRenNormal, {}, Record::at_start, false },
            RenamedCase { "NormalAloneBySn", kRenNormal, {}, Record::sn, true },
            RenamedCase { "NormalAloneByUsbPath", kRenNormal, {}, Record::usb_path, true },
            RenamedCase {
                "NormalBesideABootloader", kRenNormal, kRenBoot, Record::at_start, false },
            RenamedCase {
                "NormalBesideANormalTester", kRenNormal, kRenNormal, Record::at_start, false },
            RenamedCase {
                "NormalBesideANormalTesterBySn", kRenNormal, kRenNormal, Record::sn, true }),
        [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvt::test
