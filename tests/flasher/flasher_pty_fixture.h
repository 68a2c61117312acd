// End-to-end set-up for the flashers: emulated testers on pseudo-terminals behind a fake port
// enumerator, the loopback update server with a system and a kernel image, shortened timings,
// and a record of what the flasher's callbacks saw (from whichever thread they came).
#pragma once

#include "auto_firmware_flasher.h"
#include "device_handle.h"
#include "emulated_bootloader.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "kvt_emulator_frames.h"
#include "kvt_protocol.h"
#include "loopback_http_server.h"
#include "qt_wait.h"
#include "ymodem_bootloader_peer.h"

#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

namespace kvt::test {

/// The bootloader receiver, plus what a tester still sends of its normal-mode stream for a
/// while after it re-enumerated.
class LeftoverStreamPeer : public YmodemBootloaderPeer
{
public:
    LeftoverStreamPeer(YmodemReceiver::Script script, double leftover_s)
        : YmodemBootloaderPeer(std::move(script)), leftover_s_(leftover_s)
    { }

    void on_enter(emulator::BootloaderLink& link) override
    {
        entered_s_ = link.now_s();
        YmodemBootloaderPeer::on_enter(link);
    }

    void on_tick(emulator::BootloaderLink& link) override
    {
        if (link.now_s() - entered_s_ < leftover_s_) {
            const std::uint8_t seq = seq_++;
            link.send(emulator::encode_device_frame(
                seq, emulator::kLiveData, emulator::full_live_payload(seq, 5000, 1000, 2)));
        }
        YmodemBootloaderPeer::on_tick(link);
    }

private:
    double leftover_s_;
    double entered_s_ = 0.0; // emulator thread only
    std::uint8_t seq_ = 0;
};

/// What the callbacks delivered, in order.
struct FlashRecord
{
    mutable std::mutex mutex; // guards everything below
    QStringList statuses;
    std::vector<int> progress;
    std::vector<bool> completions;
    std::vector<int> choice_sizes; // ports offered at each choice
    bool on_gui_thread = false;

    QStringList status_list() const
    {
        std::lock_guard<std::mutex> g(mutex);
        return statuses;
    }

    std::vector<int> progress_list() const
    {
        std::lock_guard<std::mutex> g(mutex);
        return progress;
    }

    std::vector<bool> completion_list() const
    {
        std::lock_guard<std::mutex> g(mutex);
        return completions;
    }

    int count(const QString& status) const
    {
        std::lock_guard<std::mutex> g(mutex);
        return static_cast<int>(statuses.count(status));
    }

    bool any_starting(const QString& prefix) const
    {
        std::lock_guard<std::mutex> g(mutex);
        return std::any_of(statuses.begin(), statuses.end(),
            [&](const QString& s) { return s.startsWith(prefix); });
    }

    std::string dump() const { return status_list().join('\n').toStdString(); }
};

class FlasherPtyTest : public ::testing::Test, protected EventLoopWaits
{
protected:
    void SetUp() override
    {
        system_image = make_image(20 * 1024 + 333, 1);
        kernel_image = make_image(9000, 2);
        server.script(UpdateServerConfig::kSystemFirmwarePath, { HttpReply::ok(system_image) });
        server.script(UpdateServerConfig::kKernelFirmwarePath, { HttpReply::ok(kernel_image) });
        UpdateServerConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.file_port = server.port();
        config.version_port = server.port();
        options = fast_flasher_options(config);
    }

    void TearDown() override
    {
        // The flasher borrows the handle's objects: it goes first.
        flasher.reset();
        if (handle)
            handle->close();
    }

    /// A tester with its bootloader receiver, listed with `usb_path` and `usb_serial`; the port
    /// is there on return.
    emulator::KvtEmulator& add_tester(emulator::Mode mode,
        std::shared_ptr<YmodemBootloaderPeer> peer = nullptr, double leftover_s = 0.0,
        const QString& usb_path = QString(), const QString& usb_serial = QString())
    {
        if (!peer)
            peer = std::make_shared<LeftoverStreamPeer>(prompt_script(), leftover_s);
        testers.push_back(
            make_bootloader_tester(enumerator.get(), mode, peer, usb_path, usb_serial));
        peers.push_back(peer);
        return *testers.back();
    }

    /// Records every callback, noting any that ran on the GUI thread.
    void hook(AutoFirmwareFlasher& f)
    {
        QThread* gui = QThread::currentThread();
        auto note_thread = [this, gui] { rec.on_gui_thread |= QThread::currentThread() == gui; };
        f.set_status_callback([this, note_thread](const QString& s) {
            std::lock_guard<std::mutex> g(rec.mutex);
            note_thread();
            rec.statuses << s;
        });
        f.set_progress_callback([this, note_thread](int p) {
            std::lock_guard<std::mutex> g(rec.mutex);
            note_thread();
            rec.progress.push_back(p);
        });
        f.set_complete_callback([this, note_thread](bool ok) {
            std::lock_guard<std::mutex> g(rec.mutex);
            note_thread();
            rec.completions.push_back(ok);
        });
    }

    template <typename Flasher = AutoFirmwareFlasher>
    Flasher& make_flasher(SerialPortPtr port, KVTProtocol* protocol)
    {
        auto f = std::make_unique<Flasher>(std::move(port), protocol, options);
        hook(*f);
        Flasher& ref = *f;
        flasher = std::move(f);
        return ref;
    }

    /// Waits for the run's end and for its final status to have come in.
    bool wait_end(const QString& final_status, int ms = 30000)
    {
        return wait_for(
            [&] { return !rec.completion_list().empty() && rec.count(final_status) >= 1; }, ms);
    }

    /// A run that went through: its final text from the queue and from the direct call.
    bool wait_success(int ms = 30000)
    {
        return wait_for(
            [&] {
                return !rec.completion_list().empty()
                    && rec.count(QStringLiteral("固件烧录成功完成")) >= 2;
            },
            ms);
    }

    /// Waits until `value` has been delivered `times` times (the progress queue may lag).
    bool wait_progress(int value, int times)
    {
        return wait_for([&] {
            const std::vector<int> p = rec.progress_list();
            return std::count(p.begin(), p.end(), value) >= times;
        });
    }

    /// The end every failure must have: one completion false and the final text once (a
    /// failed transfer step says the same text once before it).
    void expect_one_failure(bool transfer_step_failed = false)
    {
        const int finals = transfer_step_failed ? 2 : 1;
        ASSERT_TRUE(wait_end(QStringLiteral("固件烧录失败"))) << rec.dump();
        EXPECT_TRUE(wait_for([&] { return rec.count(QStringLiteral("固件烧录失败")) >= finals; }));
        idle(100); // nothing further may arrive
        EXPECT_EQ(rec.completion_list(), std::vector<bool> { false }) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("固件烧录失败")), finals) << rec.dump();
        EXPECT_EQ(rec.count(QStringLiteral("固件烧录成功完成")), 0) << rec.dump();
        EXPECT_FALSE(flasher->is_flashing);
        EXPECT_FALSE(rec.on_gui_thread);
    }

    /// The byte count of "KVT数据清理完成，共清理 N 字节", or -1.
    int drained_total() const
    {
        const QString prefix = QStringLiteral("KVT数据清理完成，共清理 ");
        for (const QString& s : rec.status_list()) {
            if (s.startsWith(prefix))
                return s.mid(prefix.size()).section(' ', 0, 0).toInt();
        }
        return -1;
    }

    static int frames_with_id(const emulator::KvtEmulator& emu, int cmd)
    {
        const auto frames = emu.host_frames();
        return static_cast<int>(std::count_if(frames.begin(), frames.end(),
            [&](const emulator::HostFrame& f) { return f.cmd == cmd; }));
    }

    // Declared in the order they must be built; they go in reverse.
    emulator::ScopedFakeEnumerator enumerator;
    LoopbackHttpServer server;
    std::vector<std::unique_ptr<emulator::KvtEmulator>> testers;
    std::vector<std::shared_ptr<YmodemBootloaderPeer>> peers;
    std::shared_ptr<DeviceHandle> handle;
    FlashRecord rec;
    KVTProtocol deaf_protocol; // sends nowhere: a tester that never hears the command
    std::unique_ptr<AutoFirmwareFlasher> flasher;
    FlasherOptions options;
    QByteArray system_image;
    QByteArray kernel_image;
};

} // namespace kvt::test
