/*
 * Builds every window into its slot of the application context, connects their buttons, signals
 * and theme hooks, and hands the terminate signals to the main window. build_windows must run
 * first: wire_windows and end_on_terminate_signal only read the typed pointers it returns, and
 * they use main without a null check. Ownership stays with the context through keep_window, and
 * ProgramWindows only lends the typed pointers.
 */
#include "startup_windows.h"

#include "app_context.h"
#include "close_request.h"
#include "floating_window.h"
#include "main_window_updates.h"
#include "qi_log_window.h"
#include "result_graph_window.h"
#include "rnl_graphics.h"
#include "rnl_mainwindow.h"
#include "rnl_settings.h"
#include "rnl_updates.h"
#include "updates_support.h"

#include <QIcon>
#include <QPushButton>

#include <memory>

namespace kvt {

ProgramWindows build_windows(AppContext& ctx)
{
    ProgramWindows w;
    // The main window comes first because the settings, updates and Qi log windows below take it
    // at construction, by reference or by pointer.
    w.main = keep_window(ctx.MainWindow, std::make_unique<RNLMainwindow>(ctx));
    w.main->setWindowIcon(QIcon(ctx.ICON_PATH));
    w.settings = keep_window(
        ctx.DialogSettings, std::make_unique<RNLSettings>(ctx.setting, ctx.SETTING_FILE, *w.main));
    w.graphics = keep_window(ctx.DialogGraphics, std::make_unique<RNLGraphics>(ctx));
    w.updates = keep_window(ctx.DialogUpdates, std::make_unique<RNLUpdates>(w.main, ctx.VERSION));
    w.result = keep_window(
        ctx.DialogResult, std::make_unique<ResultGraphWindow>(ctx.setting, &ctx.theme_hooks));
    w.qi_log = keep_window(ctx.DialogQiLog, std::make_unique<QiLogWindow>(*w.main));
    w.floating =
        keep_window(ctx.FloatingWindow, std::make_unique<TransparentFloatingWindow>(ctx.setting));
    return w;
}

void wire_windows(AppContext& ctx, const ProgramWindows& w)
{
    RNLMainwindow* mw = w.main;
    RNLSettings* settings = w.settings;
    RNLGraphics* graphics = w.graphics;
    TransparentFloatingWindow* floating = w.floating;
    ResultGraphWindow* result = w.result;
    // The lambda connections below use their dialog as the context object, so Qt drops each of
    // those connections if that dialog is destroyed first.
    const RNLMainwindow::WindowButtons buttons = mw->window_buttons();
    // check_sn_bt and check_ver_bt are connected by the window's device panels. The dialogs'
    // own show() fills their fields first: connect through their own types.
    QObject::connect(
        buttons.btnSettings, &QPushButton::clicked, settings, [settings] { settings->show(); });
    QObject::connect(
        buttons.btnGraphics, &QPushButton::clicked, graphics, [graphics] { graphics->show(); });
    // Both update helpers take the dialog by reference; install_update_support gives its chooser
    // the device windows and the baud-rate reader.
    connect_updates_dialog(*mw, *w.updates);
    install_update_support(*mw, *w.updates);
    QObject::connect(
        buttons.ProtocolButton, &QPushButton::clicked, w.qi_log, &QiLogWindow::show_log_window);
    // The four graphics-dialog signals go straight to main-window slots, so a changed rate, data
    // length or interpolation applies as soon as the dialog emits it.
    QObject::connect(
        graphics, &RNLGraphics::set_max_fps_sig, mw, &RNLMainwindow::set_graph_max_fps);
    QObject::connect(graphics, &RNLGraphics::state_fps_sig, mw, &RNLMainwindow::set_state_fps);
    QObject::connect(graphics, &RNLGraphics::set_data_len_sig, mw, &RNLMainwindow::set_data_length);
    QObject::connect(graphics, &RNLGraphics::set_interp_sig, mw, &RNLMainwindow::set_interp);
    QObject::connect(buttons.btnRecordFloatWindow, &QPushButton::clicked, floating,
        &TransparentFloatingWindow::switch_visibility);
    QObject::connect(
        mw, &RNLMainwindow::uip_values_signal, floating, &TransparentFloatingWindow::update_values);
    QObject::connect(mw, &RNLMainwindow::display_data_signal, result, &ResultGraphWindow::showData);
    QObject::connect(
        mw, &RNLMainwindow::highlight_point_signal, result, &ResultGraphWindow::highlightPoint);
    // One close_signal fans out to four windows, and Qt calls the slots in connection order, so
    // the floating window closes first and the settings dialog last.
    QObject::connect(mw, &RNLMainwindow::close_signal, floating, &QWidget::close);
    QObject::connect(mw, &RNLMainwindow::close_signal, result, &QWidget::close);
    QObject::connect(mw, &RNLMainwindow::close_signal, graphics, &QWidget::close);
    QObject::connect(mw, &RNLMainwindow::close_signal, settings, &QWidget::close);
    ctx.theme_hooks.add(
        settings, [settings](const ThemeChange& change) { settings->apply_theme(change); });
}

void end_on_terminate_signal(const ProgramWindows& w)
{
    RNLMainwindow* mw = w.main;
    // The lambda captures the raw main-window pointer, so the handler relies on the context still
    // owning that window when a signal arrives.
    close_on_terminate_signal(mw, [mw] { mw->end_work_for_exit(); });
}

} // namespace kvt
