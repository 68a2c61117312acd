// The start-up's windows: built into the context's slots and wired to each other as the
// program's main does it, offscreen, in a context of the test's own.
#include "applestyledisplay.h"
#include "floating_window.h"
#include "mainwindow_fixture.h"
#include "qi_log_window.h"
#include "result_graph_window.h"
#include "rnl_graphics.h"
#include "rnl_settings.h"
#include "rnl_updates.h"
#include "startup_windows.h"

#include <QPushButton>

// Builds the windows into the context's slots and wires them exactly as the program's main does.
// Teardown destroys them through the context, which owns them, instead of letting the fixture
// release them.
class StartupWindows : public kvt::test::WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        windows = kvt::build_windows(ctx);
        kvt::wire_windows(ctx, windows);
    }

    void TearDown() override { ctx.destroy_windows(); }

    // Views the form of the main window that the start-up built, not a window made by the fixture.
    kvt::test::MainFormView ui() { return kvt::test::MainFormView(windows.main); }

    kvt::ProgramWindows windows;
};

TEST_F(StartupWindows, MainWindowButtonsOpenTheWindowsKeptInTheContext)
{
    struct Case
    {
        const char* button;
        // A pointer to one of the context's window slots. `(ctx.*slot).get()` reads the window it
        // owns.
        std::unique_ptr<QWidget> kvt::AppContext::*slot;
    };

    const Case cases[] = {
        { "btnSettings", &kvt::AppContext::DialogSettings },
        { "btnGraphics", &kvt::AppContext::DialogGraphics },
        { "btnUpdatings", &kvt::AppContext::DialogUpdates },
        { "ProtocolButton", &kvt::AppContext::DialogQiLog },
        { "btnRecordFloatWindow", &kvt::AppContext::FloatingWindow },
    };
    // The main window that the start-up returned is the one kept in the context.
    EXPECT_EQ(ctx.MainWindow.get(), windows.main);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        QWidget* target = (ctx.*c.slot).get();
        ASSERT_NE(target, nullptr);
        ASSERT_FALSE(target->isVisible());
        // Looks the button up by its object name in the main window. A renamed button fails the
        // assertion instead of being skipped.
        auto* button = windows.main->findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_TRUE(target->isVisible());
        // Hidden again, so each window is shown only by its own button's click.
        target->hide();
    }
}

TEST_F(StartupWindows, ClosingTheMainWindowClosesTheMonitorResultAndDialogsOnly)
{
    windows.main->show();
    for (QWidget* w : std::initializer_list<QWidget*> { windows.floating, windows.result,
             windows.graphics, windows.settings, windows.qi_log, windows.updates })
        w->show();
    // Closing the main window hides only the windows wired to it. The checks below list which
    // ones.
    windows.main->close();
    EXPECT_FALSE(windows.floating->isVisible());
    EXPECT_FALSE(windows.result->isVisible());
    EXPECT_FALSE(windows.graphics->isVisible());
    EXPECT_FALSE(windows.settings->isVisible());
    // The Qi log and the updates dialog keep the program running.
    EXPECT_TRUE(windows.qi_log->isVisible());
    EXPECT_TRUE(windows.updates->isVisible());
}

TEST_F(StartupWindows, GraphicsDialogAndMainWindowValuesReachTheirWindows)
{
    // The graphics dialog's signals drive the main window directly. A data length of 1234 reaches
    // the sample store, and interp 0 drops one digit from the readouts.
    emit windows.graphics->set_data_len_sig(1234);
    EXPECT_EQ(windows.main->data.data_length(), 1234);
    ASSERT_EQ(ui().lcdVoltage->precision(), 3); // interp 1: 7 digits
    emit windows.graphics->set_interp_sig(0);
    EXPECT_EQ(ui().lcdVoltage->precision(), 2); // 6 digits
    // Both rates re-apply the sample-interval box.
    ui().doubleSpinBoxSampleRate->blockSignals(true);
    ui().doubleSpinBoxSampleRate->setValue(40.0);
    emit windows.graphics->set_max_fps_sig(30.0);
    EXPECT_EQ(windows.main->sample_interval_ms(), 40.0);
    ui().doubleSpinBoxSampleRate->setValue(60.0);
    emit windows.graphics->state_fps_sig(30.0);
    EXPECT_EQ(windows.main->sample_interval_ms(), 60.0);
    ui().doubleSpinBoxSampleRate->blockSignals(false);

    // Voltage, current and power reach the floating window, formatted by that window's own
    // formatters.
    emit windows.main->uip_values_signal(5.0, 1.25, 6.25);
    EXPECT_EQ(windows.floating->voltage_label()->text(),
        TransparentFloatingWindow::format_value(5.0, QStringLiteral("V")));
    EXPECT_EQ(
        windows.floating->power_label()->text(), TransparentFloatingWindow::format_power(6.25));

    // The data signal shows the result window with its three points. The highlight signal at (50,
    // 3.7) then sets a highlight there.
    emit windows.main->display_data_signal({ 0.0, 50.0, 100.0 }, { 3.0, 3.7, 4.2 },
        QStringLiteral("SOC"), QStringLiteral("电压"), QStringLiteral("%"), QStringLiteral("V"),
        QStringLiteral("Li-ion"), false);
    EXPECT_TRUE(windows.result->isVisible());
    EXPECT_EQ(windows.result->y_data.size(), 3);
    emit windows.main->highlight_point_signal(50.0, 3.7);
    EXPECT_NE(windows.result->highlight_v, nullptr);
}

TEST_F(StartupWindows, SettingsDialogFollowsTheThemeSwitch)
{
    // The settings dialog's title bar must recolour on the theme hooks, just as the main window's
    // does.
    CustomTitleBar* bar = windows.settings->title_bar();
    ctx.theme_hooks.run({ QStringLiteral("light"), QStringLiteral("light") });
    const QColor light = bar->close_button()->icon_colour(QStringLiteral("normal"));
    ctx.theme_hooks.run({ QStringLiteral("dark"), QStringLiteral("dark") });
    EXPECT_NE(bar->close_button()->icon_colour(QStringLiteral("normal")), light);
}
