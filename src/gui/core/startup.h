// Start-up steps of the program, each a function over the application context, so that main
// reads as the order itself. Main thread, before the event loop; nothing here touches the
// device or the network.
//
// main must call them in exactly this order:
//
//     kvt::AppContext ctx;                                 // VERSION
//     try {
//         kvt::init_program_paths(ctx, argc, argv);         // ARG_PATH, ABS_PATH, data lookup
//         const auto options = kvt::read_launch_options(argc, argv);
//         kvt::init_logging(ctx, options);                  // console, KVT.log, Qt messages
//         kvt::announce_session(ctx, argv[0]);              // "---- NEW SESSION ----" ...
//         kvt::probe_opengl(ctx);                           // OPENGL_AVALIABLE
//         kvt::find_data_files(ctx);                        // SETTING_FILE, ICON_PATH, ...
//         kvt::enable_high_dpi();                           // before the application object
//         kvt::use_raster_windows(ctx);                     // no GL visuals without GL
//         kvt::create_application(ctx, argc, argv);         // app, LC_NUMERIC "C", icon
//         kvt::setup_english_mode(ctx, options);            // ENGLISH, translators
//         kvt::setup_app_font(ctx);                         // global_font, before any widget
//         kvt::load_settings(ctx);                          // load, then save at once
//         kvt::update_chart_setting(ctx);                   // chart options from the settings
//         const auto windows = kvt::build_windows(ctx);     // MainWindow ... FloatingWindow
//         kvt::wire_windows(ctx, windows);                  // the connections between them
//         kvt::set_app_icon(ctx);                           // the icon again
//         kvt::set_theme(ctx, ctx.setting.theme());         // last step of the build
//         kvt::end_on_terminate_signal(windows);            // SIGTERM, SIGINT, SIGHUP end it
//     } catch (...) {
//         kvt::log_unhandled_exception();                   // then end without a window
//         return 1;
//     }
//     const int code = kvt::show_app(ctx, ctx.MainWindow.get());
//     ctx.destroy_windows();
//     return code;
//
// build_windows and wire_windows know every window, so they live in the main window's library
// (startup_windows.h); the main window builds the live-data store with setting.data_pts(), and
// each themed window adds its hook to ctx.theme_hooks. Windows live in ctx after `app`, so they
// are destroyed before the application object.
#pragma once

#include "app_context.h"
#include "english_mode.h"

class QWidget;

namespace kvt {

/// Sets the application name (for the per-user data folder), ABS_PATH (the executable's
/// folder, also when started by bare name), ARG_PATH (ABS_PATH, or the per-user data folder
/// when ABS_PATH is not writable) and the data-file lookup. Needs no application object.
void init_program_paths(AppContext& ctx, int argc, char** argv);

/// The switches of this run, from the arguments and the process environment.
LaunchOptions read_launch_options(int argc, char** argv);

/// Console at info (debug when debugging), KVT.log in ARG_PATH at trace when debugging, and
/// Qt's own messages routed into the log. Sets DEBUG.
void init_logging(AppContext& ctx, const LaunchOptions& options);

/// Routes qDebug/qInfo/qWarning/qCritical/qFatal into the "qt" logger.
void install_qt_message_handler();

/// Logs the start of a run: the session line, the paths, argument 0 and its absolute form,
/// and the translation files in the lookup folders.
void announce_session(AppContext& ctx, const char* argv0);

/// OPENGL_AVALIABLE: probed on Windows only; elsewhere false, with a log line.
void probe_opengl(AppContext& ctx);

/// SETTING_FILE, ICON_PATH, FONT_PATH and BAT_EXAMPLE_PATH, each logged with whether it
/// exists; registers the embedded copies of the data files first.
void find_data_files(AppContext& ctx);

/// Makes the embedded copies of the data files visible under ":/resources/".
void register_embedded_data_files();

/// High-DPI scaling and pixmaps; must run before the application object exists.
void enable_high_dpi();

/// Windows as plain raster surfaces when the chart does not draw with OpenGL
/// (OPENGL_AVALIABLE false); must run before the application object exists.
void use_raster_windows(const AppContext& ctx);

/// Creates ctx.app, switches LC_NUMERIC back to "C" at once (Qt sets the user's locale, which
/// would make the C library write and read "1,5") and sets the window icon from ICON_PATH.
KvtApplication& create_application(AppContext& ctx, int& argc, char** argv);

/// Decides English mode (each condition logged) and, when asked, installs the translators.
/// Sets ENGLISH, translation_system_ready and app_translators; in Chinese it installs Qt's own
/// translation for the UI locale instead (qt_translator), when the system has one.
void setup_english_mode(AppContext& ctx, const LaunchOptions& options);
/// The same decision and loading with the locales given (tests).
void setup_english_mode(AppContext& ctx, const LaunchOptions& options, const QString& ui_locale,
    const QString& default_locale);
/// Installs Qt's own translation for `ui_locale` from Qt's translations folder (qt_translator);
/// a warning when there is none.
void load_qt_chinese(AppContext& ctx, const QString& ui_locale);

/// global_font from FONT_PATH or the fallback families, set as the application font.
void setup_app_font(AppContext& ctx);

/// Loads SETTING_FILE and saves it back at once. A file that cannot be written is logged as an
/// error and the program goes on with the settings in memory.
void load_settings(AppContext& ctx);

/// Sets the application's window icon from ICON_PATH again.
void set_app_icon(AppContext& ctx);

/// Shows and activates the main window and runs the event loop; returns its exit code.
int show_app(AppContext& ctx, QWidget* main_window);

} // namespace kvt
