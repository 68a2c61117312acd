// The program's entry: the start-up steps in their order, then the event loop. Nothing here
// touches the device or the network.
#include "close_request.h"
#include "floating_window.h"
#include "kvt_application.h"
#include "mainwindow_ui.h"
#include "qi_log_window.h"
#include "result_graph_window.h"
#include "rnl_graphics.h"
#include "rnl_mainwindow.h"
#include "rnl_settings.h"
#include "startup.h"
#include "theme.h"

#include <QIcon>

#include <memory>

int main(int argc, char** argv)
{
    kvt::AppContext ctx;
    kvt::AppContextScope scope(ctx);
    // Declared after ctx, so the windows go before the application object it owns.
    std::unique_ptr<RNLMainwindow> main_window;
    // The smaller windows, declared after the main window so they go first.
    std::unique_ptr<RNLSettings> dialog_settings;
    std::unique_ptr<RNLGraphics> dialog_graphics;
    std::unique_ptr<ResultGraphWindow> dialog_result;
    std::unique_ptr<QiLogWindow> dialog_qi_log;
    std::unique_ptr<TransparentFloatingWindow> floating_window;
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

        main_window = std::make_unique<RNLMainwindow>(ctx);
        main_window->setWindowIcon(QIcon(ctx.ICON_PATH));
        RNLMainwindow* mw = main_window.get();
        dialog_settings = std::make_unique<RNLSettings>(ctx.setting, ctx.SETTING_FILE, *mw);
        dialog_graphics = std::make_unique<RNLGraphics>(ctx);
        // DialogUpdates (RNLUpdates) is created here.
        dialog_result = std::make_unique<ResultGraphWindow>(ctx.setting, &ctx.theme_hooks);
        dialog_qi_log = std::make_unique<QiLogWindow>(*mw);
        floating_window = std::make_unique<TransparentFloatingWindow>(ctx.setting);

        // Wiring between the windows, in its order. check_sn_bt / check_ver_bt are connected
        // by the window's device panels.
        RNLSettings* settings_dlg = dialog_settings.get();
        RNLGraphics* graphics_dlg = dialog_graphics.get();
        QiLogWindow* qi_log = dialog_qi_log.get();
        ResultGraphWindow* result = dialog_result.get();
        TransparentFloatingWindow* floating = floating_window.get();
        // The dialogs' own show() fills their fields first: connect through their own types.
        QObject::connect(mw->ui->btnSettings, &QPushButton::clicked, settings_dlg,
            [settings_dlg] { settings_dlg->show(); });
        QObject::connect(mw->ui->btnGraphics, &QPushButton::clicked, graphics_dlg,
            [graphics_dlg] { graphics_dlg->show(); });
        // btnUpdatings -> DialogUpdates show: connected here once the updates dialog exists.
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
    const int code = kvt::show_app(ctx, main_window.get());
    floating_window.reset();
    dialog_qi_log.reset();
    dialog_result.reset();
    dialog_graphics.reset();
    dialog_settings.reset();
    main_window.reset(); // timers, handle and thread end while the application still exists
    return code;
}
