// The program's entry: the start-up steps in their order, then the event loop. Nothing here
// touches the device or the network.
#include "close_request.h"
#include "floating_window.h"
#include "kvt_application.h"
#include "main_window_updates.h"
#include "mainwindow_ui.h"
#include "qi_log_window.h"
#include "result_graph_window.h"
#include "rnl_graphics.h"
#include "rnl_mainwindow.h"
#include "rnl_settings.h"
#include "rnl_updates.h"
#include "startup.h"
#include "theme.h"
#include "updates_support.h"

#include <QIcon>

#include <memory>

int main(int argc, char** argv)
{
    kvt::AppContext ctx;
    kvt::AppContextScope scope(ctx);
    try {
        kvt::init_program_paths(ctx, argc, argv);
        const auto options = kvt::read_launch_options(argc, argv);
        kvt::init_logging(ctx, options);
        kvt::announce_session(ctx, argc > 0 ? argv[0] : nullptr);
        kvt::probe_opengl(ctx);
        kvt::find_data_files(ctx);
        kvt::enable_high_dpi();
        kvt::create_application(ctx, argc, argv);
        kvt::setup_english_mode(ctx, options);
        kvt::setup_app_font(ctx);
        kvt::load_settings(ctx);
        kvt::update_chart_setting(ctx);

        // The windows live in ctx, which destroys them before the application object.
        RNLMainwindow* mw = kvt::keep_window(ctx.MainWindow, std::make_unique<RNLMainwindow>(ctx));
        mw->setWindowIcon(QIcon(ctx.ICON_PATH));
        RNLSettings* settings_dlg = kvt::keep_window(
            ctx.DialogSettings, std::make_unique<RNLSettings>(ctx.setting, ctx.SETTING_FILE, *mw));
        RNLGraphics* graphics_dlg =
            kvt::keep_window(ctx.DialogGraphics, std::make_unique<RNLGraphics>(ctx));
        RNLUpdates* updates_dlg =
            kvt::keep_window(ctx.DialogUpdates, std::make_unique<RNLUpdates>(mw, ctx.VERSION));
        ResultGraphWindow* result = kvt::keep_window(
            ctx.DialogResult, std::make_unique<ResultGraphWindow>(ctx.setting, &ctx.theme_hooks));
        QiLogWindow* qi_log = kvt::keep_window(ctx.DialogQiLog, std::make_unique<QiLogWindow>(*mw));
        TransparentFloatingWindow* floating = kvt::keep_window(
            ctx.FloatingWindow, std::make_unique<TransparentFloatingWindow>(ctx.setting));

        // Wiring between the windows, in its order. check_sn_bt / check_ver_bt are connected
        // by the window's device panels.
        // The dialogs' own show() fills their fields first: connect through their own types.
        QObject::connect(mw->ui->btnSettings, &QPushButton::clicked, settings_dlg,
            [settings_dlg] { settings_dlg->show(); });
        QObject::connect(mw->ui->btnGraphics, &QPushButton::clicked, graphics_dlg,
            [graphics_dlg] { graphics_dlg->show(); });
        connect_updates_dialog(*mw, *updates_dlg);
        install_update_support(*mw, *updates_dlg);
        QObject::connect(
            mw->ui->ProtocolButton, &QPushButton::clicked, qi_log, &QiLogWindow::show_log_window);
        QObject::connect(
            graphics_dlg, &RNLGraphics::set_max_fps_sig, mw, &RNLMainwindow::set_graph_max_fps);
        QObject::connect(
            graphics_dlg, &RNLGraphics::state_fps_sig, mw, &RNLMainwindow::set_state_fps);
        QObject::connect(
            graphics_dlg, &RNLGraphics::set_data_len_sig, mw, &RNLMainwindow::set_data_length);
        QObject::connect(
            graphics_dlg, &RNLGraphics::set_interp_sig, mw, &RNLMainwindow::set_interp);
        QObject::connect(mw->ui->btnRecordFloatWindow, &QPushButton::clicked, floating,
            &TransparentFloatingWindow::switch_visibility);
        QObject::connect(mw, &RNLMainwindow::uip_values_signal, floating,
            &TransparentFloatingWindow::update_values);
        QObject::connect(
            mw, &RNLMainwindow::display_data_signal, result, &ResultGraphWindow::showData);
        QObject::connect(
            mw, &RNLMainwindow::highlight_point_signal, result, &ResultGraphWindow::highlightPoint);
        QObject::connect(mw, &RNLMainwindow::close_signal, floating, &QWidget::close);
        QObject::connect(mw, &RNLMainwindow::close_signal, result, &QWidget::close);
        QObject::connect(mw, &RNLMainwindow::close_signal, graphics_dlg, &QWidget::close);
        QObject::connect(mw, &RNLMainwindow::close_signal, settings_dlg, &QWidget::close);
        ctx.theme_hooks.add(settings_dlg,
            [settings_dlg](const kvt::ThemeChange& change) { settings_dlg->apply_theme(change); });

        kvt::set_app_icon(ctx);
        kvt::set_theme(ctx, ctx.setting.theme());
        kvt::close_on_terminate_signal(mw);
    } catch (...) {
        kvt::log_unhandled_exception();
        return 1;
    }
    const int code = kvt::show_app(ctx, ctx.MainWindow.get());
    ctx.destroy_windows(); // timers, handle and thread end while the application still exists
    return code;
}
