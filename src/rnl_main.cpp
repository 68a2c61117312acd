// The program's entry: the start-up steps in their order, then the event loop. Nothing here
// touches the device or the network.
#include "kvt_application.h"
#include "rnl_mainwindow.h"
#include "startup.h"
#include "theme.h"

#include <QIcon>

#include <memory>

int main(int argc, char **argv)
{
    kvt::AppContext ctx;
    kvt::AppContextScope scope(ctx);
    // Declared after ctx, so the windows go before the application object it owns.
    std::unique_ptr<RNLMainwindow> main_window;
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
        // DialogSettings (RNLSettings) is created here.
        // DialogGraphics (RNLGraphics) is created here.
        // DialogUpdates (RNLUpdates) is created here.
        // DialogResult (ResultGraphWindow) is created here.
        // DialogQiLog (QiLogWindow) is created here.
        // FloatingWindow (TransparentFloatingWindow) is created here.

        // Wiring between the windows, in its order: btnSettings, btnGraphics, btnUpdatings,
        // ProtocolButton, the graphics dialog's four signals, btnRecordFloatWindow,
        // check_sn_bt / check_ver_bt, uip_values_signal, display_data_signal,
        // highlight_point_signal and close_signal are connected here once those windows exist.

        kvt::set_app_icon(ctx);
        kvt::set_theme(ctx, ctx.setting.theme());
    } catch (...) {
        kvt::log_unhandled_exception();
        return 1;
    }
    const int code = kvt::show_app(ctx, main_window.get());
    main_window.reset(); // timers, handle and thread end while the application still exists
    return code;
}
