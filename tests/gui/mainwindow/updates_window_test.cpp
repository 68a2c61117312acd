// The updates dialog at the real main window: its button, and the window's own state around the
// port hand-over (readouts kept, timers and poll stopped, the label in either language, a
// reconnect by the button afterwards).
#include "advanced_firmware_dialog.h"
#include "applestyledisplay.h"
#include "auto_firmware_progress_dialog.h"
#include "emulated_bootloader.h"
#include "updates_dialog_close.h"
#include "window_updates_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

using kvt::test::close_by_name;
using kvt::test::CloseBy;
using kvt::test::CustomAnswer;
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

TEST_F(WindowUpdatesDialog, AdvancedToolsFlashEndsARunningRecordingBeforeAnythingIsSent)
{
    connect_tester();
    make_dialog();
    ui().btnGraphRecord->click();
    ASSERT_TRUE(window->graph_record_flag());
    const std::uint64_t before = stored_samples();
    ASSERT_TRUE(wait_for([&] { return stored_samples() >= before + 40; }));
    const QString firmware = dir.filePath("fw.bin");
    {
        QFile f(firmware);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kvt::test::make_image(4096, 1));
    }
    AdvancedFirmwareDialog tool(
        dialog.get(), window.get(), kvt::test::fast_flasher_options(server));
    tool.file_path_edit->setText(firmware);
    prompts.answer_custom(CustomAnswer::ok()); // "录制完成"
    tool.start_flash();
    // Ended as the chooser's updates end it: saved with its box, the poll stopped, before the
    // hand-over's waits are over and the flash sends its first command.
    EXPECT_FALSE(window->graph_record_flag());
    ASSERT_FALSE(prompts.shown().empty());
    EXPECT_EQ(prompts.shown()[0].title, QStringLiteral("录制完成"));
    EXPECT_FALSE(window->rnl_thread->data_timer->isActive());
    for (const auto& f : emu->host_frames())
        EXPECT_NE(f.cmd, 3) << "the bootloader command came before the recording ended";
    // Saved whole: every row from the start to the end, without a hole in its times.
    const QStringList records = QDir(dir.path()).entryList({ "record_*.csv" }, QDir::Files);
    ASSERT_EQ(records.size(), 1);
    QFile csv(QDir(dir.path()).filePath(records[0]));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromLatin1(csv.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_GT(rows.size(), 30);
    double last = 0.0;
    for (int i = 1; i < rows.size(); ++i) {
        const double t = rows[i].section(',', 0, 0).toDouble();
        EXPECT_LT(t - last, 0.2) << "a hole before row " << i;
        last = t;
    }
    tool.stop_flash();
    EXPECT_TRUE(wait_for([&] { return !tool.flash_running(); }, 10000));
    EXPECT_FALSE(dialog->reservation().lent());
}
