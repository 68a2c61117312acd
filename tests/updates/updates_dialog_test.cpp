// The updates dialog over a stand-in main window: opening and closing it, and the port
// hand-over that leaves the window disconnected.
#include "applestyledisplay.h"
#include "auto_firmware_progress_dialog.h"
#include "emulated_bootloader.h"
#include "updates_dialog_close.h"
#include "updates_fixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

using kvt::test::close_by_name;
using kvt::test::CloseBy;
using kvt::test::UpdatesFixture;

// Plain fixture so the non-parameterised tests share UpdatesFixture's setup and teardown under the
// UpdatesDialog suite name.
class UpdatesDialog : public UpdatesFixture
{
};

// Needs no tester: make_dialog passes the fixture's "v1.0.0" version, so label_3 shows it, while
// fw_version_lb keeps "0.0.0" because no device was read.
TEST_F(UpdatesDialog, OpensOnTopWithItsTitleAndVersion)
{
    make_dialog();
    dialog->show();
    // show() maps the window through the event loop, so visibility is waited for rather than read
    // right away.
    ASSERT_TRUE(wait_for([&] { return dialog->isVisible(); }));
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("软件/固件更新"));
    EXPECT_EQ(dialog->ui->label_3->text(), QStringLiteral("v1.0.0"));
    EXPECT_EQ(dialog->ui->fw_version_lb->text(), QStringLiteral("0.0.0"));
}

// Parameterised over CloseBy, so one body checks that every listed way of closing leaves the
// window in the same disconnected state.
class UpdatesDialogClose : public UpdatesFixture, public ::testing::WithParamInterface<CloseBy>
{
};

TEST_P(UpdatesDialogClose, DisconnectsTheTesterAndKeepsTheReadouts)
{
    // A live, polling handle must exist before the dialog opens; that is what the close has to
    // take down.
    connect_tester();
    make_dialog();
    dialog->show();
    ASSERT_TRUE(wait_for([&] { return dialog->isVisible(); }));
    // Keeps its own shared_ptr because the close clears host->api, and the port's state is still
    // checked afterwards.
    const std::shared_ptr<kvt::DeviceHandle> handle = host->api;

    close_updates_dialog(*dialog, GetParam());
    ASSERT_TRUE(wait_for([&] { return !dialog->isVisible(); }));
    expect_disconnected();
    EXPECT_FALSE(handle->port()->is_open());
    // The emulator sees the host close its port some time after the handle reports closed, hence
    // the wait; one close or more passes.
    EXPECT_TRUE(wait_for([&] { return emu->host_closes() >= 1; }));
    EXPECT_TRUE(prompts.shown().empty());
}

// close_by_name turns each CloseBy value into the generated test's name suffix.
INSTANTIATE_TEST_SUITE_P(UpdatesDialog, UpdatesDialogClose,
    ::testing::Values(CloseBy::ok_button, CloseBy::close_control, CloseBy::program), close_by_name);

// Escape is not one of the three close routes: the dialog only hides, so the handle, the poll and
// the connected label survive and the emulator counts zero host closes.
TEST_F(UpdatesDialog, EscapeOnlyHidesAndLeavesTheConnection)
{
    connect_tester();
    make_dialog();
    dialog->show();
    ASSERT_TRUE(wait_for([&] { return dialog->isVisible(); }));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    ASSERT_TRUE(wait_for([&] { return !dialog->isVisible(); }));
    EXPECT_TRUE(host->api);
    EXPECT_TRUE(host->polling());
    EXPECT_EQ(label(), QStringLiteral("已连接"));
    EXPECT_EQ(emu->host_closes(), 0);
}

// The second restore finds no handle and must leave the same disconnected state;
// disconnected_titles counts both calls, so exactly 2 shows the title reset ran each time.
TEST_F(UpdatesDialog, RestoreTwiceInARowIsHarmless)
{
    connect_tester();
    make_dialog();
    dialog->port_handover()._restore_main_window_state();
    expect_disconnected();
    dialog->port_handover()._restore_main_window_state();
    expect_disconnected();
    EXPECT_EQ(host->disconnected_titles, 2);
    EXPECT_TRUE(wait_for([&] { return emu->host_closes() >= 1; }));
}

// One case per host palette; style_sheet and color are the values the prepare step must leave in
// host->style_sheet and host->label_color.
struct PrepareCase
{
    const char* name;
    bool orange_palette;
    const char* style_sheet;
    const char* color;
};

class UpdatesPrepare : public UpdatesFixture, public ::testing::WithParamInterface<PrepareCase>
{
};

TEST_P(UpdatesPrepare, StopsEverythingClosesTheHandleAndShowsUpdating)
{
    const PrepareCase& c = GetParam();
    // The colour is added before the dialog exists, so prepare can find "general_orange" in the
    // host's colours.
    if (c.orange_palette)
        host->colors[QStringLiteral("general_orange")] = QStringLiteral("#FF8800");
    connect_tester();
    make_dialog();
    const std::shared_ptr<kvt::DeviceHandle> handle = host->api;

    // Called directly, without the confirmation flow, so its effects can be checked before the
    // chooser opens.
    dialog->port_handover()._prepare_for_firmware_update();
    EXPECT_FALSE(host->api);
    EXPECT_FALSE(host->thread_api);
    EXPECT_FALSE(host->polling());
    EXPECT_FALSE(host->timers_running);
    EXPECT_FALSE(handle->port()->is_open());
    EXPECT_EQ(label(), QStringLiteral("更新中"));
    EXPECT_EQ(host->style_sheet, QString::fromUtf8(c.style_sheet));
    EXPECT_EQ(host->label_color, QString::fromUtf8(c.color));
    EXPECT_EQ(host->disconnected_titles, 0); // the title stays
    EXPECT_TRUE(wait_for([&] { return emu->host_closes() >= 1; }));

    // The rest of the confirmed sequence opens the chooser with the window still updating;
    // closing the dialog gives the window back disconnected.
    dialog->_start_confirmed_firmware_update();
    // The chooser appears after _start_confirmed_firmware_update returns, not during the call, so
    // the pointer is waited for.
    ASSERT_TRUE(wait_for([&] { return dialog->chooser().auto_firmware_progress != nullptr; }));
    EXPECT_TRUE(dialog->chooser().auto_firmware_progress->isVisible());
    EXPECT_FALSE(host->api);
    EXPECT_EQ(label(), QStringLiteral("更新中"));
    // Only closing the dialog hands the window back; until then the label stays the updating one.
    dialog->close();
    expect_disconnected();
    EXPECT_TRUE(prompts.shown().empty());
}

// Without orange in the palette a fixed style sheet is used and label_color stays empty; with it,
// the palette value goes to label_color and the style sheet stays empty.
INSTANTIATE_TEST_SUITE_P(UpdatesDialog, UpdatesPrepare,
    ::testing::Values(
        PrepareCase { "NoOrangeInPalette", false, "color: #FFA500; font-weight: bold;", "" },
        PrepareCase { "OrangeInPalette", true, "", "#FF8800" }),
    [](const auto& info) { return std::string(info.param.name); });

// No connect_tester, so host->api is empty; timers_running is set by hand to show prepare still
// clears it with no handle to close.
TEST_F(UpdatesDialog, PrepareWithoutHandleStillStopsTimersAndSetsTheLabel)
{
    host->timers_running = true;
    make_dialog();
    dialog->port_handover()._prepare_for_firmware_update();
    EXPECT_FALSE(host->timers_running);
    EXPECT_EQ(label(), QStringLiteral("更新中"));
}

TEST_F(UpdatesDialog, EnsureStoppedBlocksParsingAndDropsWaitingBytes)
{
    emu = make_emulator();
    make_dialog();
    // Built directly on the emulator port with async_mode on, so the test controls the handle the
    // dialog will stop.
    auto handle = std::make_shared<kvt::PDVarkel>(emu->port(), 921600, true);
    handle->async_mode = true;
    host->api = handle;
    emu->send_raw(QByteArray(64, '\x55'));
    // All 64 filler bytes must sit in the input buffer first, so the later zero proves a drain
    // rather than bytes that never arrived.
    ASSERT_TRUE(wait_for([&] { return handle->_ser()->in_waiting() >= 64; }));
    // The loan returned by take is what give_back needs to end this reservation.
    const quint64 loan = dialog->reservation().take(kvt::TesterReservation::User::update);
    dialog->port_handover()._ensure_data_reading_stopped();
    EXPECT_FALSE(handle->async_mode);
    EXPECT_TRUE(handle->_firmware_update_blocked());
    EXPECT_EQ(handle->_ser()->in_waiting(), 0);
    // With parsing blocked and the buffer emptied, parse_message finds nothing and returns false.
    EXPECT_FALSE(handle->parse_message());
    // The block is the reservation's answer: the tester given back, the handle reads again.
    dialog->reservation().give_back(loan);
    EXPECT_FALSE(handle->_firmware_update_blocked());
    // Taking the reservation again blocks the handle without another _ensure_data_reading_stopped,
    // so the block follows the reservation.
    const quint64 again = dialog->reservation().take(kvt::TesterReservation::User::update);
    EXPECT_TRUE(handle->_firmware_update_blocked());
    // The flag can be cleared while the loan is still held.
    dialog->port_handover()._clear_firmware_update_flag();
    EXPECT_FALSE(handle->_firmware_update_blocked());
    dialog->reservation().give_back(again);
    // A reservation that is gone blocks nothing.
    dialog->reservation().take(kvt::TesterReservation::User::update);
    dialog->port_handover()._ensure_data_reading_stopped();
    EXPECT_TRUE(handle->_firmware_update_blocked());
    // The last loan was never given back; destroying the dialog ends that reservation, which lifts
    // the block.
    dialog.reset();
    EXPECT_FALSE(handle->_firmware_update_blocked());
}

// ---- kernel-phase rebuild ---------------------------------------------------------------------

class KernelRebuild : public UpdatesFixture
{
protected:
    // Chains the kernel-phase steps through their completion callbacks: stop reading, clear
    // bootloader buffers, log, rebuild. An ASSERT failing here returns from this helper only, and
    // the test goes on.
    void run_rebuild()
    {
        // Each step's wait is a timer: the new handle is there once the last one has run.
        bool done = false;
        dialog->port_handover()._ensure_data_reading_stopped([&] {
            dialog->port_handover().clear_bootloader_buffers([&] {
                dialog->port_handover().log_connection();
                dialog->port_handover().rebuild_connection([&] { done = true; });
            });
        });
        ASSERT_TRUE(wait_for([&] { return done; }));
    }

    // Opens a PDVarkel at 921600 baud on the emulator port and installs it as the host's handle;
    // callers keep the pointer to compare with what the rebuild leaves.
    std::shared_ptr<kvt::PDVarkel> open_on(const kvt::emulator::KvtEmulator& e)
    {
        auto h = std::make_shared<kvt::PDVarkel>(e.port(), 921600, true);
        host->api = h;
        return h;
    }
};

TEST_F(KernelRebuild, SamePortGetsAFreshHandleThatNothingPolls)
{
    emu = make_emulator();
    make_dialog();
    const auto old = open_on(*emu);
    run_rebuild();
    // dynamic_cast checks that the rebuilt handle is again a PDVarkel.
    auto* fresh = dynamic_cast<kvt::PDVarkel*>(host->api.get());
    ASSERT_TRUE(fresh);
    // A different object on the same port shows the rebuild replaced the handle rather than
    // reusing it.
    EXPECT_NE(fresh, old.get());
    EXPECT_EQ(fresh->port()->port(), emu->port());
    EXPECT_TRUE(fresh->port()->is_open());
    EXPECT_TRUE(fresh->kvt_protocol());
    EXPECT_FALSE(old->port()->is_open());
    EXPECT_FALSE(host->thread_api);
    EXPECT_FALSE(host->polling());
}

// The tester's port gone: the rebuild takes no other port, one tester or several; the run after
// it stops at its own port check.
TEST_F(KernelRebuild, OldPortGoneTakesNoOtherTester)
{
    emu = make_emulator();
    make_dialog();
    const auto old = open_on(*emu);
    emu->unplug();
    second = make_emulator();
    ASSERT_TRUE(wait_for([&] { return second->plugged(); }));
    run_rebuild();
    // host->api unchanged means the rebuild gave up; the old handle stays installed but closed.
    EXPECT_EQ(host->api, old);
    EXPECT_FALSE(old->port()->is_open());
    EXPECT_EQ(second->line_settings().baud, 0); // the other tester was never opened
}

TEST_F(KernelRebuild, OldPortGoneAmongSeveralTestersTakesNone)
{
    emu = make_emulator();
    make_dialog();
    const auto old = open_on(*emu);
    emu->unplug();
    second = make_emulator();
    auto third = make_emulator();
    ASSERT_TRUE(wait_for([&] { return second->plugged() && third->plugged(); }));
    run_rebuild();
    EXPECT_EQ(host->api, old);
    EXPECT_FALSE(old->port()->is_open());
    EXPECT_EQ(second->line_settings().baud, 0); // neither other tester was opened
    EXPECT_EQ(third->line_settings().baud, 0);
}

// With no tester present at all, the outcome is the same as when other testers exist.
TEST_F(KernelRebuild, NoTesterLeavesTheClosedOldHandle)
{
    emu = make_emulator();
    make_dialog();
    const auto old = open_on(*emu);
    emu->unplug();
    run_rebuild();
    EXPECT_EQ(host->api, old);
    EXPECT_FALSE(old->port()->is_open());
}

// A BootloaderAPI handle is kept, not rebuilt: only its input is drained, so the 16 queued bytes
// go while the connection stays.
TEST_F(KernelRebuild, BootloaderHandleIsKeptAndDrained)
{
    kvt::emulator::EmulatorOptions options;
    options.mode = kvt::emulator::Mode::bootloader;
    emu = make_emulator(options);
    make_dialog();
    const std::shared_ptr<kvt::BootloaderAPI> boot = kvt::BootloaderAPI::open_port(emu->port());
    host->api = boot;
    emu->send_raw(QByteArray(16, 'C'));
    ASSERT_TRUE(wait_for([&] { return boot->serial_port()->in_waiting() >= 16; }));
    run_rebuild();
    EXPECT_EQ(host->api, boot);
    EXPECT_TRUE(boot->is_connected());
    EXPECT_EQ(boot->serial_port()->in_waiting(), 0);
}

// With no handle each step has nothing to act on, yet every callback must still run or
// run_rebuild's wait fails.
TEST_F(KernelRebuild, NoHandleChangesNothing)
{
    make_dialog();
    run_rebuild();
    EXPECT_FALSE(host->api);
}

struct ModeLineCase
{
    const char* name;
    // status is the exact mode-line text the chooser must show in this case.
    bool connected; ///< the window is connected to a normal-mode tester
    const char* status;
};

class ChooserModeLine : public UpdatesFixture, public ::testing::WithParamInterface<ModeLineCase>
{
};

// The chooser's mode line describes the tester the window was connected to, not whichever
// other tester sits in its bootloader.
TEST_P(ChooserModeLine, DescribesTheChosenTester)
{
    const ModeLineCase& c = GetParam();
    if (c.connected)
        connect_tester();
    // A second tester in bootloader mode exists in both cases, so the mode line must ignore it
    // when a normal-mode tester was connected.
    second = kvt::test::make_bootloader_tester(
        enumerator.get(), kvt::emulator::Mode::bootloader, nullptr);
    make_dialog();
    dialog->show();
    dialog->_start_confirmed_firmware_update();
    ASSERT_TRUE(wait_for([&] { return dialog->chooser().auto_firmware_progress != nullptr; }));
    const AutoFirmwareProgressDialog& chooser = *dialog->chooser().auto_firmware_progress;
    EXPECT_EQ(chooser.status_label->text(), QString::fromUtf8(c.status));
    // Closing the dialog must still hand the window back disconnected after the chooser opened.
    dialog->close();
    expect_disconnected();
}

// When no tester was connected, the mode line follows the listing, which here shows only the
// bootloader tester.
INSTANTIATE_TEST_SUITE_P(UpdatesDialog, ChooserModeLine,
    ::testing::Values(
        ModeLineCase { "ConnectedInNormalMode", true, "检测到设备处于正常模式，可以进行固件更新" },
        // None chosen: whatever the listing shows, as before.
        ModeLineCase {
            "NoneConnected", false, "检测到设备处于bootloader模式，可以直接进行固件更新" }),
    [](const auto& info) { return std::string(info.param.name); });
