// The completion report says why a run failed: what a caller may wait out (the tester's port
// gone, or no answer, before or during the transfer) apart from what would only fail again.
#include "auto_kernel_flasher.h"
#include "bootloader_api.h"
#include "flasher_pty_fixture.h"

#include <cstring>

namespace kvt::test {
namespace {

    /// Drops off into normal mode once it has taken `blocks` data blocks (0: at the host's
    /// first bytes, the file block).
    class DropOffPeer : public YmodemBootloaderPeer
    {
    public:
        explicit DropOffPeer(int blocks)
            : YmodemBootloaderPeer(prompt_script()), blocks_(blocks) { }

        void on_host_bytes(const QByteArray& bytes, emulator::BootloaderLink& link) override
        {
            if (dropped_)
                return;
            if (blocks_ > 0)
                YmodemBootloaderPeer::on_host_bytes(bytes, link);
            if (blocks_ == 0 || blocks_received() >= blocks_) {
                dropped_ = true;
                link.reenumerate_normal(0.05);
            }
        }

    private:
        const int blocks_;
        bool dropped_ = false; // emulator thread only
    };

    enum class Scene {
        served,
        refused,
        gone_at_file_block,
        silent,
        gone_mid_transfer,
        stopped,
        two_bootloaders
    };

    struct EndCase
    {
        const char* name;
        Scene scene;
        FlashFailure failure;
    };

    class EndReport : public FlasherPtyTest, public ::testing::WithParamInterface<EndCase>
    {
    protected:
        SerialPortPtr bootloader_handle(std::shared_ptr<YmodemBootloaderPeer> peer)
        {
            emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader, std::move(peer));
            handle = BootloaderAPI::open_port(emu.port());
            return handle->port();
        }

        /// The case's testers and options; the flasher's port (null: none).
        SerialPortPtr set_up(Scene scene)
        {
            switch (scene) {
            case Scene::served:
                break;
            case Scene::refused:
                server.script(UpdateServerConfig::kSystemFirmwarePath, { HttpReply::error(404) });
                break;
            case Scene::gone_at_file_block:
                return bootloader_handle(std::make_shared<DropOffPeer>(0));
            case Scene::silent:
                options.ymodem.request_wait_s = 0.5;
                // One C when the bootloader starts, read away before the transfer.
                return bootloader_handle(
                    std::make_shared<YmodemBootloaderPeer>(prompt_script(0.0)));
            case Scene::gone_mid_transfer:
                return bootloader_handle(std::make_shared<DropOffPeer>(2));
            case Scene::stopped:
                options.checkpoint = [this](const char* point) {
                    if (std::strcmp(point, "transfer") == 0)
                        flasher->stop_flash();
                };
                break;
            case Scene::two_bootloaders:
                add_tester(emulator::Mode::bootloader);
                add_tester(emulator::Mode::bootloader);
                return nullptr;
            }
            return bootloader_handle(std::make_shared<YmodemBootloaderPeer>(prompt_script()));
        }
    };

    TEST_P(EndReport, SaysWhyTheRunFailed)
    {
        const EndCase& c = GetParam();
        const SerialPortPtr port = set_up(c.scene);
        AutoFirmwareFlasher& f = make_flasher(port, nullptr);
        f.set_multi_device_callback(
            [](const std::vector<DevicePair>&) { return std::optional<QString>(); });
        std::vector<FlashEnd> ends;
        std::vector<std::size_t> completions_before; // completions seen at each end report
        f.set_end_callback([&](const FlashEnd& end) {
            std::lock_guard<std::mutex> g(rec.mutex);
            ends.push_back(end);
            completions_before.push_back(rec.completions.size());
        });
        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_for(
            [&] {
                std::lock_guard<std::mutex> g(rec.mutex);
                return !ends.empty();
            },
            30000))
            << rec.dump();
        idle(100);
        std::lock_guard<std::mutex> g(rec.mutex);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].success, c.failure == FlashFailure::none);
        EXPECT_EQ(ends[0].failure, c.failure) << rec.dump();
        // Right after the plain completion, which says the same.
        ASSERT_EQ(rec.completions.size(), 1u);
        EXPECT_EQ(completions_before[0], 1u);
        EXPECT_EQ(rec.completions[0], ends[0].success);
    }

    // A kernel run begun on the tester's bootloader port after that port has left the listing
    // (the tester restarting, before the port object has noticed) reports the port lost, which
    // a full update waits out, and not a port refused.
    TEST_F(FlasherPtyTest, KernelRunOnABootloaderPortThatLeftReportsItLost)
    {
        emulator::KvtEmulator& emu = add_tester(emulator::Mode::bootloader);
        handle = BootloaderAPI::open_port(emu.port());
        enumerator->remove_port(emu.port());
        AutoKernelFlasher& f = make_flasher<AutoKernelFlasher>(handle->port(), nullptr);
        std::vector<FlashEnd> ends;
        f.set_end_callback([&](const FlashEnd& end) {
            std::lock_guard<std::mutex> g(rec.mutex);
            ends.push_back(end);
        });
        ASSERT_TRUE(f.start_auto_flash());
        ASSERT_TRUE(wait_for([&] {
            std::lock_guard<std::mutex> g(rec.mutex);
            return !ends.empty();
        })) << rec.dump();
        FlashEnd end;
        {
            std::lock_guard<std::mutex> g(rec.mutex);
            end = ends.front();
        }
        EXPECT_FALSE(end.success);
        EXPECT_EQ(end.failure, FlashFailure::port_lost) << rec.dump();
        EXPECT_TRUE(emu.bootloader_bytes().isEmpty());
    }

    INSTANTIATE_TEST_SUITE_P(FlasherPty, EndReport,
        ::testing::Values(EndCase { "Success", Scene::served, FlashFailure::none },
            EndCase { "ImageRefused", Scene::refused, FlashFailure::other },
            EndCase {
                "PortGoneAtTheFileBlock", Scene::gone_at_file_block, FlashFailure::port_lost },
            EndCase { "NoAnswer", Scene::silent, FlashFailure::no_answer },
            EndCase {
                "PortGoneMidTransfer", Scene::gone_mid_transfer, FlashFailure::lost_in_transfer },
            EndCase { "Stopped", Scene::stopped, FlashFailure::stopped },
            EndCase { "DeviceChoiceDeclined", Scene::two_bootloaders, FlashFailure::stopped }),
        [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kvt::test
