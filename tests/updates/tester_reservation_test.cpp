// One reservation of the tester for every flash: each way in to a flash, called directly (not
// through a click that a modal window would swallow), while another user has the tester. The
// Shift way in to the advanced tool comes first in each table. And the reservation's own rule.
#include "advanced_firmware_dialog.h"
#include "auto_firmware_progress_dialog.h"
#include "emulated_bootloader.h"
#include "tester_reservation.h"
#include "updates_fixture.h"
#include "ymodem_bootloader_peer.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>
#include <string>

namespace kvt::test {
namespace {

    constexpr const char* kBusyTitle = "设备正忙";

    class Reservation : public UpdatesFixture
    {
    protected:
        void SetUp() override
        {
            UpdatesFixture::SetUp();
            server.file_port = http.port();
            image = make_image(12 * 1024 + 77, 1);
            http.script(UpdateServerConfig::kSystemFirmwarePath, { HttpReply::ok(image) });
            http.script(UpdateServerConfig::kKernelFirmwarePath, { HttpReply::ok(image) });
        }

        void TearDown() override
        {
            tool.reset(); // before the dialog it reaches
            UpdatesFixture::TearDown();
        }

        /// A tester in its bootloader whose receiver takes images (`rb_answer` empty) or never
        /// gets ready (a long readiness wait keeps the flash going).
        void bootloader_tester(bool never_ready)
        {
            YmodemReceiver::Script script;
            if (never_ready)
                script.rb_answer = QByteArray("rb -E\r\n"); // never a C
            script.request_interval_s = never_ready ? 0.0 : 0.2;
            peer = std::make_shared<YmodemBootloaderPeer>(script);
            emu = make_bootloader_tester(enumerator.get(), emulator::Mode::bootloader, peer);
        }

        FlasherOptions options() const
        {
            FlasherOptions o = fast_flasher_options(server);
            o.timings.drain_passes = 2;
            o.timings.readiness_window_s = 20.0;
            return o;
        }

        /// The updates dialog with a stand-in advanced tool that only counts its openings.
        void make_updates()
        {
            make_dialog();
            dialog->chooser().set_update_support(test_update_support());
            dialog->chooser().set_flasher_options(options());
            AutoUpdateTimings t;
            t.success_box_delay_ms = 100;
            t.full_success_box_delay_ms = 100;
            t.reconnect_first_check_ms = 60000; // the full update waits as long as a case needs
            t.reconnect_bound_ms = 120000;
            dialog->chooser().set_auto_update_timings(t);
            dialog->set_advanced_tool([this](QWidget*) { ++tool_openings; });
            dialog->show();
        }

        /// The confirmed start, and its chooser once the hand-over's waits are over.
        AutoFirmwareProgressDialog* open_chooser()
        {
            dialog->_start_confirmed_firmware_update();
            wait_for([&] { return dialog->chooser().auto_firmware_progress != nullptr; });
            return dialog->chooser().auto_firmware_progress;
        }

        /// The chooser's full update, its system image written, waiting for the tester.
        void full_update_waits()
        {
            bootloader_tester(false);
            make_updates();
            AutoFirmwareProgressDialog* chooser = open_chooser();
            ASSERT_TRUE(chooser);
            chooser->full_update_btn->click();
            ASSERT_TRUE(wait_for(
                [&] {
                    return chooser->status_label->text()
                        == QStringLiteral("第2步/3步：等待设备重启中...");
                },
                30000))
                << chooser->log_text->toPlainText().toStdString();
            ASSERT_EQ(peer->image(), image);
            ASSERT_TRUE(dialog->chooser().update_in_progress());
        }

    public:
        /// The advanced tool over the updates dialog, a picked file in its field.
        AdvancedFirmwareDialog& make_tool()
        {
            AdvancedFirmwareTimings t;
            t.connection_poll_ms = 50;
            t.reconnect_delay_ms = 50;
            tool = std::make_unique<AdvancedFirmwareDialog>(dialog.get(), host.get(), options(), t);
            const QString path = files.filePath(QStringLiteral("fw.bin"));
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(image) != image.size())
                ADD_FAILURE() << "could not write " << path.toStdString();
            f.close();
            tool->file_path_edit->setText(path);
            return *tool;
        }

    protected:
        /// The advanced tool's flash on a bootloader that never gets ready: it keeps the tester.
        void tool_flashes()
        {
            bootloader_tester(true);
            make_updates();
            host->set_api_handle(BootloaderAPI::open_port(emu->port()));
            AdvancedFirmwareDialog& t = make_tool();
            t.start_flash();
            ASSERT_TRUE(t.is_flashing());
            ASSERT_TRUE(wait_for([&] { return t.flash_running(); }));
            ASSERT_EQ(label(), QStringLiteral("固件升级中..."));
        }

        int busy_boxes() const
        {
            int n = 0;
            for (const auto& b : boxes())
                n += b.title == QString::fromUtf8(kBusyTitle) ? 1 : 0;
            return n;
        }

        QByteArray image;
        QTemporaryDir files;
        std::shared_ptr<YmodemBootloaderPeer> peer;
        std::unique_ptr<AdvancedFirmwareDialog> tool;
        int tool_openings = 0;
    };

    TEST(TesterReservation, LendsToOneUserAndAnOldLoanFreesNothing)
    {
        using User = TesterReservation::User;
        TesterReservation r;
        EXPECT_FALSE(r.lent());
        const quint64 first = r.take(User::update);
        ASSERT_NE(first, 0u);
        EXPECT_EQ(r.take(User::advanced_tool), 0u); // refused, and nothing changed
        EXPECT_EQ(r.user(), User::update);
        r.change_user(first, User::full_update);
        EXPECT_EQ(r.user(), User::full_update);
        r.give_back(first);
        EXPECT_FALSE(r.lent());
        const quint64 second = r.take(User::advanced_tool);
        ASSERT_NE(second, 0u);
        EXPECT_NE(second, first);
        // A late step of the ended use gives back its own loan: the newer one keeps the tester.
        r.give_back(first);
        r.change_user(first, User::update);
        EXPECT_TRUE(r.holds(second));
        EXPECT_EQ(r.user(), User::advanced_tool);
        EXPECT_FALSE(r.holds(0));
        r.give_back(second);
        EXPECT_EQ(r.user(), std::nullopt);
    }

    /// A way in, and what it must not have done once refused.
    struct WayIn
    {
        const char* name;
        std::function<void(RNLUpdates& updates, Reservation& r)> call;
    };

    void PrintTo(const WayIn& way, std::ostream* os)
    {
        *os << way.name;
    }

    // ---- the chooser's full update has the tester, in its wait --------------------------------

    class WhileAFullUpdateWaits : public Reservation, public ::testing::WithParamInterface<WayIn>
    {
    };

    TEST_P(WhileAFullUpdateWaits, IsRefusedWithABoxAndTheUpdateGoesOn)
    {
        full_update_waits();
        const std::shared_ptr<DeviceHandle> waiting_on = host->api;
        const QString status = dialog->chooser().auto_firmware_progress->status_label->text();
        prompts.answer_standard(QMessageBox::Ok);
        GetParam().call(*dialog, *this);
        idle(200);
        EXPECT_EQ(busy_boxes(), 1);
        EXPECT_EQ(tool_openings, 0);
        if (tool) {
            EXPECT_FALSE(tool->is_flashing());
            EXPECT_FALSE(tool->flash_running());
        }
        // The update keeps its tester and its wait.
        EXPECT_TRUE(dialog->chooser().update_in_progress());
        EXPECT_TRUE(dialog->chooser().full_update().running());
        EXPECT_EQ(host->api, waiting_on);
        ASSERT_TRUE(host->api && host->api->port());
        EXPECT_TRUE(host->api->port()->is_open());
        EXPECT_EQ(dialog->chooser().auto_firmware_progress->status_label->text(), status);
        // Nor is a new one started through the dialog's button meanwhile.
        EXPECT_FALSE(dialog->ui->btnFWupdatekKey->isEnabled());
    }

    INSTANTIATE_TEST_SUITE_P(Reservation, WhileAFullUpdateWaits,
        ::testing::Values(
            WayIn { "ShiftOpensTheAdvancedTool",
                [](RNLUpdates& d, Reservation&) { d.show_advanced_firmware_dialog(); } },
            WayIn { "AdvancedToolStartsAFlash",
                [](RNLUpdates&, Reservation& r) { r.make_tool().start_flash(); } }),
        [](const auto& info) { return std::string(info.param.name); });

    // ---- the advanced tool's flash has the tester ---------------------------------------------

    class WhileTheAdvancedToolFlashes : public Reservation,
                                        public ::testing::WithParamInterface<WayIn>
    {
    };

    TEST_P(WhileTheAdvancedToolFlashes, IsRefusedWithABoxAndTheFlashGoesOn)
    {
        tool_flashes();
        const int stops = host->stop_timers_calls;
        prompts.answer_standard(QMessageBox::Ok);
        GetParam().call(*dialog, *this);
        idle(300);
        EXPECT_EQ(busy_boxes(), 1);
        EXPECT_EQ(tool_openings, 0);
        // Nothing of an update began: no run, no hand-over, no chooser.
        EXPECT_FALSE(dialog->chooser().update_in_progress());
        EXPECT_FALSE(dialog->chooser().flashers_alive());
        EXPECT_EQ(dialog->chooser().auto_firmware_progress, nullptr);
        EXPECT_EQ(host->stop_timers_calls, stops);
        EXPECT_EQ(label(), QStringLiteral("固件升级中..."));
        // The tool's flash keeps the tester.
        EXPECT_TRUE(tool->is_flashing());
        EXPECT_TRUE(tool->flash_running());
        EXPECT_TRUE(dialog->reservation().lent());
        EXPECT_TRUE(wait_for([&] { return !emu->bootloader_bytes().isEmpty(); }));
        EXPECT_EQ(emu->bootloader_bytes(), QByteArray("rb -E\r")); // one flash asked, no other
    }

    INSTANTIATE_TEST_SUITE_P(Reservation, WhileTheAdvancedToolFlashes,
        ::testing::Values(
            WayIn { "ShiftOpensTheAdvancedTool",
                [](RNLUpdates& d, Reservation&) { d.show_advanced_firmware_dialog(); } },
            WayIn { "ConfirmedUpdateFromTheFirmwareButton",
                [](RNLUpdates& d, Reservation&) { d._start_confirmed_firmware_update(); } },
            WayIn { "ChoosersSystemUpdate",
                [](RNLUpdates& d, Reservation&) {
                    d.chooser().start_single_image_update(QStringLiteral("system"));
                } },
            WayIn { "ChoosersKernelUpdate",
                [](RNLUpdates& d, Reservation&) {
                    d.chooser().start_single_image_update(QStringLiteral("kernel"));
                } },
            WayIn { "ChoosersFullUpdate",
                [](RNLUpdates& d, Reservation&) { d.chooser()._execute_auto_full_update(); } }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST_F(Reservation, TheToolsFlashEndingFreesTheTesterForTheNextWayIn)
    {
        tool_flashes();
        prompts.answer_standard(QMessageBox::Yes);
        tool->close_button->click(); // stop and close
        ASSERT_TRUE(wait_for([&] { return !tool->flash_running(); }, 10000));
        EXPECT_FALSE(dialog->reservation().lent());
        EXPECT_EQ(label(), QStringLiteral("未连接"));
        dialog->show_advanced_firmware_dialog();
        EXPECT_EQ(tool_openings, 1);
        EXPECT_EQ(busy_boxes(), 0);
    }

    TEST_F(Reservation, AClosedUpdatesWindowGivesTheWaitingHandOversLoanBack)
    {
        bootloader_tester(false);
        make_updates();
        dialog->_start_confirmed_firmware_update();
        EXPECT_TRUE(dialog->reservation().lent()); // the hand-over's waits have it
        dialog->close();
        EXPECT_FALSE(dialog->reservation().lent());
        idle(200);
        EXPECT_EQ(dialog->chooser().auto_firmware_progress, nullptr);
        dialog->show_advanced_firmware_dialog();
        EXPECT_EQ(tool_openings, 1);
    }

} // namespace
} // namespace kvt::test
