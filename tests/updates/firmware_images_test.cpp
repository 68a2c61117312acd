// The table of firmware images: each row's flasher fetches the row's image, sends it under the
// row's name after the row's way into the bootloader; a full update's bar is split by the rows'
// shares.
#include "emulated_bootloader.h"
#include "fake_port_enumerator.h"
#include "firmware_images.h"
#include "kvt_emulator_frames.h"
#include "loopback_http_server.h"
#include "pd_varkel.h"
#include "qt_wait.h"
#include "ymodem_bootloader_peer.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <numeric>
#include <stdexcept>

namespace kvt::test {
namespace {

    /// The program's rows, and one of a kind it does not have: a row's name and address are
    /// what the flasher uses.
    std::vector<FirmwareImage> rows_to_flash()
    {
        std::vector<FirmwareImage> rows = firmware_images();
        rows.push_back({ QStringLiteral("probe"), QStringLiteral("/Firmware/firmwares/probe.bin"),
            QStringLiteral("PROBE_IMAGE.bin"), BootloaderEntry::bootloader_command, 0, {}, {} });
        return rows;
    }

    class ImageRow : public ::testing::TestWithParam<FirmwareImage>
    {
    };

    TEST_P(ImageRow, FlasherFetchesItsImageAndSendsItUnderItsNameAfterItsEntry)
    {
        const FirmwareImage& row = GetParam();
        LoopbackHttpServer server;
        const QByteArray image = make_image(6000 + static_cast<int>(row.kind.size()) * 100, 5);
        // Every other row's address answers with another image: only this row's may be taken.
        for (const FirmwareImage& other : rows_to_flash())
            server.script(other.url_path.toStdString(), { HttpReply::ok(make_image(4000, 6)) });
        server.script(row.url_path.toStdString(), { HttpReply::ok(image) });
        UpdateServerConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.file_port = server.port();
        config.version_port = server.port();
        FlasherOptions options = fast_flasher_options(config);
        options.timings.drain_passes = 2;

        emulator::ScopedFakeEnumerator enumerator;
        auto peer = std::make_shared<YmodemBootloaderPeer>(prompt_script());
        auto emu = make_bootloader_tester(enumerator.get(), emulator::Mode::normal, peer);
        auto handle = std::make_shared<PDVarkel>(emu->port(), 921600, true);
        std::unique_ptr<AutoFirmwareFlasher> flasher =
            make_image_flasher(row, handle->port(), handle->kvt_protocol(), options);
        std::mutex m;
        std::vector<bool> completions;
        flasher->set_complete_callback([&](bool ok) {
            std::lock_guard<std::mutex> g(m);
            completions.push_back(ok);
        });

        ASSERT_TRUE(flasher->start_auto_flash());
        ASSERT_TRUE(wait_for(
            [&] {
                std::lock_guard<std::mutex> g(m);
                return !completions.empty();
            },
            30000));
        EXPECT_EQ(completions, std::vector<bool> { true });
        ASSERT_TRUE(peer->wait_complete(2.0));
        EXPECT_TRUE(peer->image() == image);
        EXPECT_EQ(peer->file_name(), row.ymodem_name);
        EXPECT_EQ(server.request_count(row.url_path.toStdString()), 1);
        const auto frames = emu->host_frames();
        const auto sent = [&](int cmd) {
            return std::count_if(frames.begin(), frames.end(),
                [&](const emulator::HostFrame& f) { return f.cmd == cmd; });
        };
        switch (row.entry) {
        case BootloaderEntry::bootloader_command:
            EXPECT_GE(sent(emulator::kEnterBootloader), 1);
            EXPECT_FALSE(emu->fastboot());
            break;
        case BootloaderEntry::fastboot:
            EXPECT_EQ(sent(emulator::kEnterFastboot), 1);
            EXPECT_EQ(sent(emulator::kEnterBootloader), 0);
            EXPECT_TRUE(emu->fastboot());
            break;
        }
        flasher.reset(); // it borrows the handle's objects
        handle->close();
        EXPECT_TRUE(emu->violations().isEmpty()) << emu->violations().join('\n').toStdString();
    }

    INSTANTIATE_TEST_SUITE_P(FirmwareImages, ImageRow, ::testing::ValuesIn(rows_to_flash()),
        [](const auto& info) { return info.param.kind.toStdString(); });

    TEST(FirmwareImages, KindsAreDistinctAndTheSharesFillTheBar)
    {
        const std::vector<FirmwareImage>& rows = firmware_images();
        ASSERT_FALSE(rows.empty());
        int total = 0;
        for (const FirmwareImage& row : rows) {
            SCOPED_TRACE(row.kind.toStdString());
            EXPECT_EQ(&firmware_image(row.kind), &row);
            EXPECT_GT(row.bar_share, 0);
            total += row.bar_share;
        }
        EXPECT_EQ(total, 100);
        EXPECT_THROW(firmware_image(QStringLiteral("auto")), std::invalid_argument);
    }

    TEST(FirmwareImages, AFullUpdateWritesEveryImageWithAWaitBetweenTwo)
    {
        struct Expected
        {
            const char* name;
            int step;
            int bar_start;
        };

        // The bar starts at 1, stands a little past the system half while the tester restarts,
        // and steps back to the kernel half's start when the kernel is written.
        const std::vector<Expected> expected { { "system", 1, 1 }, { "reconnect", 2, 53 },
            { "kernel", 3, 50 } };
        const std::vector<FullUpdatePhase>& phases = full_update_phases();
        ASSERT_EQ(phases.size(), expected.size());
        for (std::size_t i = 0; i < phases.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(phases[i].name(), QString::fromLatin1(expected[i].name));
            EXPECT_EQ(phases[i].step, expected[i].step);
            EXPECT_EQ(phases[i].steps, 3);
            EXPECT_EQ(phases[i].bar_start, expected[i].bar_start);
            if (phases[i].image) {
                EXPECT_EQ(phases[i].image, &firmware_image(phases[i].name()));
            }
        }
    }

    struct BarCase
    {
        const char* kind;
        int percent;
        int shown;
    };

    class FullUpdateBar : public ::testing::TestWithParam<BarCase>
    {
    };

    TEST_P(FullUpdateBar, MapsAPhasesPercentOntoItsShare)
    {
        const BarCase& c = GetParam();
        EXPECT_EQ(full_update_bar(QString::fromLatin1(c.kind), c.percent), c.shown);
    }

    // The system image fills the first half, the kernel the second; values outside 0-100 are
    // no percentage and pass as they are.
    INSTANTIATE_TEST_SUITE_P(FirmwareImages, FullUpdateBar,
        ::testing::Values(BarCase { "system", 0, 0 }, BarCase { "system", 45, 22 },
            BarCase { "system", 100, 50 }, BarCase { "kernel", 0, 50 },
            BarCase { "kernel", 45, 72 }, BarCase { "kernel", 100, 100 },
            BarCase { "kernel", 101, 101 }, BarCase { "system", -1, -1 }));

} // namespace
} // namespace kvt::test
