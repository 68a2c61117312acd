// The program's entry: the start-up steps in their order, then the event loop. Nothing here
// touches the device or the network.
#include "chart_options.h"
#include "kvt_application.h"
#include "startup.h"
#include "startup_windows.h"
#include "theme.h"

int main(int argc, char** argv)
{
    kvt::AppContext ctx;
    try {
        kvt::init_program_paths(ctx, argc, argv);
        const auto options = kvt::read_launch_options(argc, argv);
        kvt::init_logging(ctx, options);
        kvt::announce_session(ctx, argc > 0 ? argv[0] : nullptr);
        kvt::probe_opengl(ctx);
        kvt::find_data_files(ctx);
        kvt::enable_high_dpi();
        kvt::use_raster_windows(ctx);
        kvt::create_application(ctx, argc, argv);
        kvt::setup_english_mode(ctx, options);
        kvt::setup_app_font(ctx);
        kvt::load_settings(ctx);
        kvt::update_chart_setting(ctx);
        // The windows live in ctx, which destroys them before the application object.
        const kvt::ProgramWindows windows = kvt::build_windows(ctx);
        kvt::wire_windows(ctx, windows);
        kvt::set_app_icon(ctx);
        kvt::set_theme(ctx, ctx.setting.theme());
        kvt::end_on_terminate_signal(windows);
    } catch (...) {
        kvt::log_unhandled_exception();
        return 1;
    }
    const int code = kvt::show_app(ctx, ctx.MainWindow.get());
    ctx.destroy_windows(); // timers, handle and thread end while the application still exists
    return code;
}
