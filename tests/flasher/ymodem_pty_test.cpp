// The sender over a pseudo-terminal, through the real port object, to the emulated tester in
// bootloader mode.
#include "emulated_bootloader.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "qt_wait.h"
#include "serial_port.h"
#include "ymodem.h"
#include "ymodem_bootloader_peer.h"

#include <QStringList>
#include <QTest>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace kvt {
namespace {

    using test::make_image;

    class YmodemOverPty : public ::testing::Test
    {
    protected:
        void SetUp() override { start(test::prompt_script()); }

        void start(const test::YmodemReceiver::Script& script)
        {
            peer = std::make_shared<test::YmodemBootloaderPeer>(script);
            emu = test::make_bootloader_tester(enumerator.get(), emulator::Mode::bootloader, peer);
            port = make_serial_port();
            port->open(emu->port(), 115200);
            port->reset_input_buffer();
        }

        void TearDown() override
        {
            if (port)
                port->close();
        }

        // Runs the transfer on a worker thread, as the flasher does.
        bool transfer(const QByteArray& image, const YmodemTimings& timings = {})
        {
            std::atomic<bool> done { false };
            bool ok = false;
            std::thread worker([&] {
                CallbackTextView view([this](const QString& t) { texts << t; });
                ok = YModemTransfer(
                    image, QStringLiteral("KVT_MPP_V2.bin"), *port, &view,
                    [this](int p) { progress.push_back(p); }, timings);
                done = true;
            });
            const bool finished = QTest::qWaitFor([&] { return done.load(); }, 120000);
            worker.join();
            EXPECT_TRUE(finished);
            return ok;
        }

        emulator::ScopedFakeEnumerator enumerator;
        std::shared_ptr<test::YmodemBootloaderPeer> peer;
        std::unique_ptr<emulator::KvtEmulator> emu;
        SerialPortPtr port;
        QStringList texts;
        std::vector<int> progress;
    };

    TEST_F(YmodemOverPty, ImagesArriveExactly)
    {
        const std::vector<int> sizes = { 1, 1000, 1024, 3000, 65536 + 5, 300 * 1024 };
        for (size_t i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE(sizes[i]);
            if (i > 0) {
                // A fresh bootloader for every image.
                port->close();
                emu->reenumerate(emulator::Mode::bootloader);
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return peer->blocks_received() == 0 && !emu->port().isEmpty(); }, 5000));
                port->open(emu->port(), 115200);
                port->reset_input_buffer();
            }
            texts.clear();
            progress.clear();
            const QByteArray image = make_image(sizes[i], static_cast<int>(i));
            ASSERT_TRUE(transfer(image)) << texts.join('\n').toStdString();
            ASSERT_TRUE(peer->wait_complete(5.0));
            EXPECT_EQ(peer->file_name(), QStringLiteral("KVT_MPP_V2.bin"));
            EXPECT_EQ(peer->image(), image);
            EXPECT_TRUE(peer->errors().isEmpty()) << peer->errors().join('\n').toStdString();
            EXPECT_EQ(peer->repeats_acknowledged(), 0); // no block went out twice
            EXPECT_EQ(progress.back(), 100);
            EXPECT_TRUE(emu->violations().isEmpty()) << emu->violations().join('\n').toStdString();
            EXPECT_EQ(emu->line_settings().baud, 115200);
        }
    }

    // One data block the receiver asks for again: it refuses sends of it with "C" (repeating
    // that "C" while it waits), or it took the block and only its ACK was lost. `ask_again_s`
    // puts the repeated "C" inside the sender's ACK wait (0.1) or after it (0.7). With
    // `prompts_queued` the receiver's repeated requests for the file block are already waiting
    // on the line when the sender starts (a sender that came late to them).
    struct AskAgainCase
    {
        const char* name;
        int block; // of 5
        int refused_sends; // sends of `block` answered with "C" (1000: every one)
        bool ack_lost;
        double ask_again_s;
        bool ok;
        int sends; // of `block` on the wire
        bool prompts_queued = false;
    };

    void PrintTo(const AskAgainCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class BlockAskedAgain : public YmodemOverPty, public ::testing::WithParamInterface<AskAgainCase>
    {
    protected:
        void SetUp() override
        {
            const AskAgainCase& c = GetParam();
            test::YmodemReceiver::Script script = test::prompt_script();
            script.ask_again_interval_s = c.ask_again_s;
            if (c.refused_sends > 0)
                script.refused_blocks[c.block] = c.refused_sends;
            if (c.ack_lost)
                script.lost_acks.insert(c.block);
            start(script);
        }
    };

    // A block counts only once the receiver acknowledged it: a "C" in its place is a request
    // to send it again, at most three sends in all, and a block never taken ends the transfer
    // before EOT.
    TEST_P(BlockAskedAgain, IsSentAgainAndCountsOnlyWhenAcknowledged)
    {
        const AskAgainCase& c = GetParam();
        YmodemTimings t;
        t.request_wait_s = 5.0;
        t.handshake_wait_s = 5.0;
        t.ack_wait_s = 0.4;
        t.late_c_wait_s = 1.5;
        t.eot_nak_wait_s = 0.3;
        t.end_request_wait_s = 0.3;
        t.poll_read_timeout_s = 0.02;
        const int blocks = 5;
        const QByteArray image = make_image(blocks * 1024 - 100, 3);
        if (c.prompts_queued) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return port->in_waiting() >= 3; }, 5000));
        }

        EXPECT_EQ(transfer(image, t), c.ok) << texts.join('\n').toStdString();
        const QString ack_timeout = QStringLiteral("数据包%1ACK确认超时").arg(c.block);
        EXPECT_EQ(texts.count(ack_timeout), c.sends - (c.ok ? 1 : 0))
            << texts.join('\n').toStdString();
        const int block_bytes = 1029;
        if (c.ok) {
            ASSERT_TRUE(peer->wait_complete(5.0));
            EXPECT_EQ(peer->image(), image);
            EXPECT_TRUE(peer->errors().isEmpty()) << peer->errors().join('\n').toStdString();
            EXPECT_EQ(peer->blocks_received(), blocks); // each once, in order
            EXPECT_EQ(peer->repeats_acknowledged(), c.ack_lost ? 1 : 0);
            EXPECT_EQ(peer->refusals(), c.refused_sends);
            EXPECT_EQ(emu->bootloader_bytes().size(),
                133 + (blocks + c.sends - 1) * block_bytes + 1 + 133);
            EXPECT_EQ(texts.back(), QStringLiteral("固件传输完成！"));
            EXPECT_EQ(progress.back(), 100);
        } else {
            EXPECT_EQ(texts.back(), QStringLiteral("数据包%1确认超时").arg(c.block));
            EXPECT_FALSE(texts.contains(QStringLiteral("发送结束信号...")));
            // The file block, the blocks before, three sends of the refused one; no EOT.
            test::settle(*emu);
            EXPECT_EQ(emu->bootloader_bytes().size(), 133 + (c.block - 1 + c.sends) * block_bytes);
            EXPECT_EQ(peer->blocks_received(), c.block - 1);
            EXPECT_FALSE(peer->wait_complete(0.0));
            EXPECT_TRUE(progress.empty() || progress.back() < 100);
        }
    }

    INSTANTIATE_TEST_SUITE_P(YModemTransfer, BlockAskedAgain,
        ::testing::Values(AskAgainCase { "LastBlockRefusedOnce", 5, 1, false, 0.1, true, 2 },
            AskAgainCase { "LastBlockRefusedTwice", 5, 2, false, 0.1, true, 3 },
            AskAgainCase { "LastBlockNeverTaken", 5, 1000, false, 0.1, false, 3 },
            AskAgainCase { "MiddleBlockNeverTaken", 3, 1000, false, 0.7, false, 3 },
            AskAgainCase { "AckLostCInsideTheAckWait", 3, 0, true, 0.1, true, 2 },
            AskAgainCase { "AckLostCAfterTheAckWait", 5, 0, true, 0.7, true, 2 },
            AskAgainCase { "PromptsQueuedAllTaken", 5, 0, false, 0.1, true, 1, true },
            AskAgainCase {
                "PromptsQueuedLastBlockNeverTaken", 5, 1000, false, 0.1, false, 3, true },
            AskAgainCase {
                "PromptsQueuedMiddleBlockRefusedOnce", 3, 1, false, 0.1, true, 2, true }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST_F(YmodemOverPty, BootloaderAnswersRbCommand)
    {
        port->write(QByteArray("rb -E\r"));
        port->set_timeout(0.05);
        QByteArray got;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                got += port->read(64);
                return got.contains("rb -E\r\nC");
            },
            10000))
            << got.toStdString();
        EXPECT_TRUE(peer->rb_command_seen());
    }

} // namespace
} // namespace kvt
