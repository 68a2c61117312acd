// The updates dialog at the real main window: its button, and the window's own state around the
// port hand-over (readouts kept, timers and poll stopped, the label in either language, a
// reconnect by the button afterwards).
#include "applestyledisplay.h"
#include "auto_firmware_progress_dialog.h"
#include "updates_dialog_close.h"
#include "window_updates_fixture.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

using kvt::test::close_by_name;
using kvt::test::CloseBy;
using kvt::test::WindowUpdatesFixture;

class WindowUpdatesDialog : public WindowUpdatesFixture
{
};

TEST_F(WindowUpdatesDialog, ButtonOpensItOnTopWithItsTitleAndVersion)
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

class WindowUpdatesDialogClose : public WindowUpdatesFixture,
                                 public ::testing::WithParamInterface<CloseBy>
{
};

TEST_P(WindowUpdatesDialogClose, DisconnectsTheTesterAndKeepsTheReadouts)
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

    close_updates_dialog(*dialog, GetParam());
    ASSERT_TRUE(wait_for([&] { return !dialog->isVisible(); }));
    expect_disconnected();
    EXPECT_FALSE(handle->port()->is_open());
    EXPECT_TRUE(wait_for([&] { return emu->host_closes() >= 1; }));
    idle(150);
    EXPECT_NEAR(ui().lcdVoltage->value(), volts, 1e-9); // no zero sample
    EXPECT_TRUE(prompts.shown().empty());
}

INSTANTIATE_TEST_SUITE_P(WindowUpdatesDialog, WindowUpdatesDialogClose,
    ::testing::Values(CloseBy::ok_button, CloseBy::close_control, CloseBy::program), close_by_name);

TEST_F(WindowUpdatesDialog, RestoreTwiceInARowIsHarmless)
{
    connect_tester();
    make_dialog();
    dialog->port_handover()._restore_main_window_state();
    expect_disconnected();
    dialog->port_handover()._restore_main_window_state();
    expect_disconnected();
    // The window connects again by its button afterwards.
    click_connect();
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

class WindowUpdatesPrepare : public WindowUpdatesFixture,
                             public ::testing::WithParamInterface<PrepareCase>
{
};

TEST_P(WindowUpdatesPrepare, StopsEverythingClosesTheHandleAndShowsUpdating)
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

    dialog->port_handover()._prepare_for_firmware_update();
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
    // The hand-over's waits are timers: the chooser opens after them.
    ASSERT_TRUE(wait_for([&] { return dialog->chooser().auto_firmware_progress != nullptr; }));
    EXPECT_TRUE(dialog->chooser().auto_firmware_progress->isVisible());
    EXPECT_FALSE(window->api);
    EXPECT_EQ(label(), QStringLiteral("更新中"));
    dialog->close();
    expect_disconnected();
    EXPECT_TRUE(prompts.shown().empty());
}

// The hand-over's waits are timers, so the window can be closed during them: the chooser
// then never opens and the tester stays given back.
TEST_F(WindowUpdatesDialog, ClosedDuringTheHandOverOpensNoChooser)
{
    connect_tester();
    make_dialog();
    dialog->show();
    dialog->_start_confirmed_firmware_update();
    dialog->close();
    expect_disconnected();
    const UpdatesTimings& t = dialog->timings();
    EXPECT_FALSE(wait_for([&] { return dialog->chooser().auto_firmware_progress != nullptr; },
        t.reading_stopped_wait_ms + t.cleanup_wait_ms + 500));
    expect_disconnected();
    // Opened again, it can start an update.
    dialog->show();
    EXPECT_TRUE(dialog->ui->btnFWupdatekKey->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(WindowUpdatesDialog, WindowUpdatesPrepare,
    ::testing::Values(PrepareCase { "Chinese", false, false, "color: #FFA500; font-weight: bold;" },
        PrepareCase { "English", true, false, "color: #FFA500; font-weight: bold;" },
        PrepareCase { "OrangeInPalette", false, true, "color: #FF8800" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowUpdatesDialog, EnglishRestoreStillReadsNotConnected)
{
    ctx.ENGLISH = true;
    connect_tester();
    make_dialog();
    EXPECT_EQ(label(), QStringLiteral("Connect"));
    dialog->close();
    expect_disconnected();
}

// The program's own update waits for an update the dialog runs, whichever window starts it.
TEST_F(WindowUpdatesDialog, UpdaterHandOverIsRefusedWhileTheDialogsUpdateRuns)
{
    make_window(false);
    make_dialog();
    http.script(
        kvt::UpdateServerConfig::kUpdaterPath, { kvt::test::HttpReply::ok(QByteArray(8192, 'x')) });
    int started = 0;
    int quits = 0;
    kvt::HandoverPlatform p = window->handover_platform();
    p.unsupported_reason = []() -> std::optional<QString> { return std::nullopt; };
    p.verify = [](const QString&) -> std::optional<QString> { return std::nullopt; };
    p.start_detached = [&](const QString&, const QString&) { return ++started > 0; };
    p.quit = [&] { ++quits; };
    p.open_url = [](const QUrl&) {};
    window->set_handover_platform(p);
    window->set_update_server(server);
    EXPECT_FALSE(window->handover_setup().flash_running());
    // A system update from the chooser on the connected tester, held at its download.
    connect_tester();
    kvt::test::HttpReply held = kvt::test::HttpReply::ok(QByteArray(1024, 'x'));
    held.delay_headers_s = 3.0;
    http.script(kvt::UpdateServerConfig::kSystemFirmwarePath, { held });
    dialog->chooser().start_auto_firmware_update();
    dialog->chooser().start_single_image_update(QStringLiteral("system"));
    ASSERT_TRUE(wait_for([&] { return dialog->chooser().flasher(QStringLiteral("system")); }));
    ASSERT_TRUE(dialog->chooser().update_in_progress());
    EXPECT_TRUE(window->handover_setup().flash_running());

    const std::pair<const char*, std::function<bool()>> entries[] = {
        { "main window",
            [&] {
                window->start_direct_update();
                return wait_for([&] { return !window->handover(); }, 5000);
            } },
        { "updates dialog",
            [&] {
                dialog->start_update_process();
                return wait_for([&] { return !dialog->handover(); }, 5000);
            } },
    };
    for (const auto& [name, run] : entries) {
        SCOPED_TRACE(name);
        const std::size_t shown = boxes().size();
        prompts.answer_standard(QMessageBox::Ok);
        ASSERT_TRUE(run());
        ASSERT_EQ(boxes().size(), shown + 1);
        EXPECT_EQ(boxes().back().title, QStringLiteral("无法更新"));
        EXPECT_EQ(boxes().back().text,
            QStringLiteral("固件烧录正在进行中，请等待烧录结束后再更新上位机。"));
    }
    EXPECT_EQ(http.request_count(kvt::UpdateServerConfig::kUpdaterPath), 0);
    EXPECT_EQ(started, 0);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(dialog->chooser().update_in_progress()); // the refusal left the update alone
    dialog->chooser().stop_running_update();
    EXPECT_FALSE(window->handover_setup().flash_running());
}
