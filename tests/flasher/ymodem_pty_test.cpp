// The sender over a pseudo-terminal, through the real port object, to the emulated tester in
// bootloader mode.
#include "emulated_bootloader.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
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
        void SetUp() override
        {
            peer = std::make_shared<test::YmodemBootloaderPeer>(test::prompt_script());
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
        bool transfer(const QByteArray& image)
        {
            std::atomic<bool> done { false };
            bool ok = false;
            std::thread worker([&] {
                CallbackTextView view([this](const QString& t) { texts << t; });
                ok = YModemTransfer(image, QStringLiteral("KVT_MPP_V2.bin"), *port, &view,
                    [this](int p) { progress.push_back(p); });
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
            EXPECT_EQ(progress.back(), 100);
            EXPECT_TRUE(emu->violations().isEmpty()) << emu->violations().join('\n').toStdString();
            EXPECT_EQ(emu->line_settings().baud, 115200);
        }
    }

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
