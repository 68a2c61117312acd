// The updates dialog at the real main window: opening and closing it, and the port hand-over
// that leaves the window disconnected.
#include "applestyledisplay.h"
#include "auto_firmware_progress_dialog.h"
#include "updates_fixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

using kvt::test::UpdatesFixture;

class UpdatesDialog : public UpdatesFixture
{
};

TEST_F(UpdatesDialog, ButtonOpensItOnTopWithItsTitleAndVersion)
{
    make_window(false);
    make_dialog();
    ui().btnUpdatings->click();
    ASSERT_TRUE(wait_for([&] { return dialog->isVisible(); }));
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("软件/固件更新"));
    EXPECT_EQ(dialog->ui->label_3->text(), QStringLiteral("v1.0.0"));
    EXPECT_EQ(dialog->ui->fw_version_lb->text(), QStringLiteral("0.0.0"));
}

enum class CloseBy { ok_button, close_control, program };

class UpdatesDialogClose : public UpdatesFixture, public ::testing::WithParamInterface<CloseBy>
{
};

TEST_P(UpdatesDialogClose, DisconnectsTheTesterAndKeepsTheReadouts)
{
    connect_tester();
    make_dialog();
    ui().btnUpdatings->click();
    ASSERT_TRUE(wait_for([&] { return dialog->isVisible(); }));
    emu->stall(-1); // the readouts must keep what they show now
    idle(150);
    const double volts = ui().lcdVoltage->value();
    ASSERT_GT(volts, 4.0); // the tester's 5 V, not the zero sample of a disconnect
    const std::shared_ptr<kvt::DeviceHandle> handle = window->api;

    switch (GetParam()) {
    case CloseBy::ok_button:
        QTest::mouseClick(dialog->ui->btnOk, Qt::LeftButton);
        break;
    case CloseBy::close_control:
        dialog->windowHandle()->close(); // as the window system's close button does
        break;
    case CloseBy::program:
        static_cast<QWidget*>(dialog.get())->close();
        break;
    }
    ASSERT_TRUE(wait_for([&] { return !dialog->isVisible(); }));
    expect_disconnected();
    EXPECT_FALSE(handle->port()->is_open());
    EXPECT_TRUE(wait_for([&] { return emu->host_closes() >= 1; }));
    idle(150);
    EXPECT_NEAR(ui().lcdVoltage->value(), volts, 1e-9); // no zero sample
    EXPECT_TRUE(prompts.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(UpdatesDialog, UpdatesDialogClose,
    ::testing::Values(CloseBy::ok_button, CloseBy::close_control, CloseBy::program),
    [](const auto& info) {
        switch (info.param) {
        case CloseBy::ok_button:
            return std::string("OkButton");
        case CloseBy::close_control:
            return std::string("CloseControl");
        case CloseBy::program:
            return std::string("Programmatic");
        }
        return std::string();
    });

TEST_F(UpdatesDialog, EscapeOnlyHidesAndLeavesTheConnection)
{
    connect_tester();
    make_dialog();
    ui().btnUpdatings->click();
    ASSERT_TRUE(wait_for([&] { return dialog->isVisible(); }));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    ASSERT_TRUE(wait_for([&] { return !dialog->isVisible(); }));
    EXPECT_TRUE(window->api);
    EXPECT_TRUE(window->rnl_thread->data_timer->isActive());
    EXPECT_EQ(label(), QStringLiteral("已连接"));
    EXPECT_EQ(emu->host_closes(), 0);
}

TEST_F(UpdatesDialog, RestoreTwiceInARowIsHarmless)
{
    connect_tester();
    make_dialog();
    dialog->_restore_main_window_state();
    expect_disconnected();
    dialog->_restore_main_window_state();
    expect_disconnected();
    // The window connects again by its button afterwards.
    ui().btnConnect->click();
    EXPECT_EQ(label(), QStringLiteral("已连接"));
    EXPECT_TRUE(window->rnl_thread->data_timer->isActive());
}

struct PrepareCase
{
    const char* name;
    bool english;
    bool orange_palette;
    const char* style_sheet;
};

class UpdatesPrepare : public UpdatesFixture, public ::testing::WithParamInterface<PrepareCase>
{
};

TEST_P(UpdatesPrepare, StopsEverythingClosesTheHandleAndShowsUpdating)
{
    const PrepareCase& c = GetParam();
    ctx.ENGLISH = c.english;
    if (c.orange_palette) {
        QFile f(dir.filePath("theme.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"theme": "sunset", "color_palette": {"sunset": )"
                R"({"based_on_dark_or_light": "dark", "general_orange": "#FF8800"}}})");
        f.close();
        ctx.setting.load(f.fileName());
        ASSERT_TRUE(ctx.setting.get_color("general_orange"));
    }
    connect_tester();
    make_dialog();
    const std::shared_ptr<kvt::DeviceHandle> handle = window->api;
    const QString title_before = title();

    dialog->_prepare_for_firmware_update();
    EXPECT_FALSE(window->api);
    EXPECT_FALSE(window->rnl_thread->api);
    EXPECT_FALSE(window->rnl_thread->data_timer->isActive());
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::draw_graph)->isActive());
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::state_lcd)->isActive());
    EXPECT_FALSE(handle->port()->is_open());
    EXPECT_EQ(label(), QStringLiteral("更新中"));
    EXPECT_EQ(ui().labelConnectState->styleSheet(), QString::fromUtf8(c.style_sheet));
    EXPECT_EQ(title(), title_before);
    EXPECT_TRUE(wait_for([&] { return emu->host_closes() >= 1; }));

    // The rest of the confirmed sequence opens the chooser with the window still updating;
    // closing the dialog gives the window back disconnected.
    dialog->_start_confirmed_firmware_update();
    ASSERT_TRUE(dialog->auto_firmware_progress);
    EXPECT_TRUE(dialog->auto_firmware_progress->isVisible());
    EXPECT_FALSE(window->api);
    EXPECT_EQ(label(), QStringLiteral("更新中"));
    dialog->close();
    expect_disconnected();
    EXPECT_TRUE(prompts.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(UpdatesDialog, UpdatesPrepare,
    ::testing::Values(PrepareCase { "Chinese", false, false, "color: #FFA500; font-weight: bold;" },
        PrepareCase { "English", true, false, "color: #FFA500; font-weight: bold;" },
        PrepareCase { "OrangeInPalette", false, true, "color: #FF8800" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdatesDialog, EnglishRestoreStillReadsNotConnected)
{
    ctx.ENGLISH = true;
    connect_tester();
    make_dialog();
    EXPECT_EQ(label(), QStringLiteral("Connect"));
    dialog->close();
    expect_disconnected();
}

TEST_F(UpdatesDialog, PrepareWithoutHandleStillStopsTimersAndSetsTheLabel)
{
    make_window(false);
    window->startMyTimer();
    make_dialog();
    dialog->_prepare_for_firmware_update();
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::draw_graph)->isActive());
    EXPECT_EQ(label(), QStringLiteral("更新中"));
}

TEST_F(UpdatesDialog, EnsureStoppedBlocksParsingAndDropsWaitingBytes)
{
    emu = make_emulator();
    make_window(false);
    make_dialog();
    auto handle = std::make_shared<kvt::PDVarkel>(emu->port(), 921600, true);
    handle->async_mode = true;
    window->api = handle;
    emu->send_raw(QByteArray(64, '\x55'));
    ASSERT_TRUE(wait_for([&] { return handle->_ser()->in_waiting() >= 64; }));
    dialog->_ensure_data_reading_stopped();
    EXPECT_FALSE(handle->async_mode);
    EXPECT_TRUE(handle->_firmware_update_blocked);
    EXPECT_EQ(handle->_ser()->in_waiting(), 0);
    EXPECT_FALSE(handle->parse_message());
    dialog->_clear_firmware_update_flag();
    EXPECT_FALSE(handle->_firmware_update_blocked);
}

// ---- kernel-phase rebuild ---------------------------------------------------------------------

class KernelRebuild : public UpdatesFixture
{
protected:
    void run_rebuild()
    {
        dialog->_ensure_data_reading_stopped();
        dialog->_refresh_serial_connection_for_kernel_update();
        dialog->_validate_reconnection_for_kernel_update();
        dialog->_force_release_serial_exclusive_access();
    }

    std::shared_ptr<kvt::PDVarkel> open_on(const kvt::emulator::KvtEmulator& e)
    {
        auto h = std::make_shared<kvt::PDVarkel>(e.port(), 921600, true);
        window->api = h;
        return h;
    }
};

TEST_F(KernelRebuild, SamePortGetsAFreshHandleThatNothingPolls)
{
    emu = make_emulator();
    make_window(false);
    make_dialog();
    const auto old = open_on(*emu);
    run_rebuild();
    auto* fresh = dynamic_cast<kvt::PDVarkel*>(window->api.get());
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old.get());
    EXPECT_EQ(fresh->port()->port(), emu->port());
    EXPECT_TRUE(fresh->port()->is_open());
    EXPECT_TRUE(fresh->kvt_protocol());
    EXPECT_FALSE(old->port()->is_open());
    EXPECT_FALSE(window->rnl_thread->api);
    EXPECT_FALSE(window->rnl_thread->data_timer->isActive());
}

TEST_F(KernelRebuild, OldPortGoneTakesAnotherNormalModeTester)
{
    emu = make_emulator();
    make_window(false);
    make_dialog();
    const auto old = open_on(*emu);
    emu->unplug();
    second = make_emulator();
    ASSERT_TRUE(wait_for([&] { return second->plugged(); }));
    run_rebuild();
    ASSERT_TRUE(window->api);
    EXPECT_NE(window->api, old);
    EXPECT_EQ(window->api->port()->port(), second->port());
    EXPECT_TRUE(window->api->port()->is_open());
}

TEST_F(KernelRebuild, OldPortGoneAmongSeveralTestersTakesNone)
{
    emu = make_emulator();
    make_window(false);
    make_dialog();
    const auto old = open_on(*emu);
    emu->unplug();
    second = make_emulator();
    auto third = make_emulator();
    ASSERT_TRUE(wait_for([&] { return second->plugged() && third->plugged(); }));
    run_rebuild();
    EXPECT_EQ(window->api, old);
    EXPECT_FALSE(old->port()->is_open());
    EXPECT_EQ(second->line_settings().baud, 0); // neither other tester was opened
    EXPECT_EQ(third->line_settings().baud, 0);
}

TEST_F(KernelRebuild, NoTesterLeavesTheClosedOldHandle)
{
    emu = make_emulator();
    make_window(false);
    make_dialog();
    const auto old = open_on(*emu);
    emu->unplug();
    run_rebuild();
    EXPECT_EQ(window->api, old);
    EXPECT_FALSE(old->port()->is_open());
}

TEST_F(KernelRebuild, BootloaderHandleIsKeptAndDrained)
{
    kvt::emulator::EmulatorOptions options;
    options.mode = kvt::emulator::Mode::bootloader;
    emu = make_emulator(options);
    make_window(false);
    make_dialog();
    const std::shared_ptr<kvt::BootloaderAPI> boot = kvt::BootloaderAPI::open_port(emu->port());
    window->api = boot;
    emu->send_raw(QByteArray(16, 'C'));
    ASSERT_TRUE(wait_for([&] { return boot->serial_port()->in_waiting() >= 16; }));
    run_rebuild();
    EXPECT_EQ(window->api, boot);
    EXPECT_TRUE(boot->is_connected());
    EXPECT_EQ(boot->serial_port()->in_waiting(), 0);
}

TEST_F(KernelRebuild, NoHandleChangesNothing)
{
    make_window(false);
    make_dialog();
    run_rebuild();
    EXPECT_FALSE(window->api);
}
