/*
 * Runs the GUI's start-up as separate steps over one AppContext. The steps work out where the
 * executable sits and where writable data goes, start logging and route Qt's messages into it, and
 * find the data files. They set the Qt attributes that must come before the application object,
 * then create it, choose the language and install translators. Last come the font and the
 * settings, and finally the main window is shown and the event loop runs. Each step reads fields
 * that earlier steps filled in: ABS_PATH, ARG_PATH and resources feed the file lookup, the
 * translations and the settings, and ICON_PATH must be set before create_application.
 */
#include "startup.h"

#include "app_font.h"
#include "file_write.h"
#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QWidget>

#include <clocale>

// Q_INIT_RESOURCE must be used outside any namespace.
static void init_rnl_resources()
{
    Q_INIT_RESOURCE(rnl_resources);
    Q_INIT_RESOURCE(kvt_translations);
}

namespace kvt {

namespace {

    // fromLocal8Bit decodes each argument with the encoding the platform used to pass it, so
    // non-ASCII paths survive. An argc of 0 gives an empty list.
    QStringList arguments_of(int argc, char** argv)
    {
        QStringList args;
        for (int i = 0; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return args;
    }

    // Used only to make log lines such as "exists: yes" read plainly.
    const char* yes_no(bool b)
    {
        return b ? "yes" : "no";
    }

    // The message context is ignored. Qt's critical messages become error and fatal ones become
    // critical, one level above Qt's own name.
    void qt_message_handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // A function-local static, so it is built on the first Qt message. That message arrives
        // only after init_logging has set up the sinks, because the handler is installed at the
        // end of that function.
        static const log::Logger qt_log("qt");
        switch (type) {
        case QtDebugMsg:
            qt_log.write(log::Level::debug, message);
            break;
        case QtInfoMsg:
            qt_log.write(log::Level::info, message);
            break;
        case QtWarningMsg:
            qt_log.write(log::Level::warning, message);
            break;
        case QtCriticalMsg:
            qt_log.write(log::Level::error, message);
            break;
        case QtFatalMsg:
            qt_log.write(log::Level::critical, message);
            break;
        }
    }

} // namespace

// The application name is set first because QStandardPaths::AppDataLocation is built from it.
// Logging does not run yet at this point, so problems go into early_notes, and announce_session
// writes them out later.
void init_program_paths(AppContext& ctx, int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("KVT-GUI"));
    // argc can be 0, so argv[0] is read only when it exists.
    ctx.ABS_PATH = program_folder(current_program_location(argc > 0 ? argv[0] : nullptr));
    ctx.ARG_PATH = ctx.ABS_PATH;
    if (!is_writable_folder(ctx.ABS_PATH)) {
        const QString data_dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // mkpath also succeeds when the folder already exists. If the folder is empty or cannot be
        // made, ARG_PATH stays equal to ABS_PATH and only a note is kept.
        if (!data_dir.isEmpty() && QDir().mkpath(data_dir)) {
            ctx.ARG_PATH = data_dir;
            ctx.file_notices.set_redirected(data_dir);
            ctx.early_notes << QStringLiteral("%1 is not writable, keeping settings and logs in %2")
                                   .arg(ctx.ABS_PATH, data_dir);
        } else {
            ctx.early_notes << QStringLiteral(
                "%1 is not writable and no per-user data folder could be made")
                                   .arg(ctx.ABS_PATH);
        }
    }
    // The lookup is built from ABS_PATH and not ARG_PATH: data files are searched beside the
    // executable even when settings and logs move elsewhere.
    ctx.resources = ResourceLookup::for_executable_dir(ctx.ABS_PATH);
}

// Turns argv into a string list and hands it, with the real process environment, to the overload
// that takes both.
LaunchOptions read_launch_options(int argc, char** argv)
{
    return read_launch_options(arguments_of(argc, argv), QProcessEnvironment::systemEnvironment());
}

// DEBUG decides the console level and whether a log file exists at all. Without debugging there is
// no file sink, only the console.
void init_logging(AppContext& ctx, const LaunchOptions& options)
{
    ctx.DEBUG = options.debug();
    log::set_console_level(ctx.DEBUG ? log::Level::debug : log::Level::info);
    if (ctx.DEBUG) {
        // The file goes into ARG_PATH, the folder already checked as writable. For example, an
        // ARG_PATH of "/opt/kvt" gives "/opt/kvt/KVT.log".
        const QString file = QDir(ctx.ARG_PATH).filePath(QStringLiteral("KVT.log"));
        files::WriteError error;
        // The file sink takes everything from trace up, bounded by a size limit and a count of
        // kept files. If it cannot be opened, only a warning is logged and start-up goes on with
        // the console alone.
        if (!log::add_file_sink(file.toStdString(), log::Level::trace, log::kLogFileMaxBytes,
                log::kLogFilesKept, &error))
            gui_log().warning("Cannot open the log file {}: {}", file, error.log_text());
    }
    // Installed last, so that Qt messages from here on reach the sinks set up above.
    install_qt_message_handler();
}

void install_qt_message_handler()
{
    qInstallMessageHandler(qt_message_handler);
}

// A null argv0 becomes an empty string, so the two argument lines still print.
void announce_session(AppContext& ctx, const char* argv0)
{
    const QString arg0 = argv0 ? QString::fromLocal8Bit(argv0) : QString();
    gui_log().info("---- NEW SESSION ----");
    gui_log().info("ARG_PATH: {}", ctx.ARG_PATH);
    gui_log().info("ABS_PATH: {}", ctx.ABS_PATH);
    gui_log().info("Argument 0: {}", arg0);
    gui_log().info("Absolute program path: {}", QFileInfo(arg0).absoluteFilePath());
    // A lookup folder that does not exist is noted at trace level only, since most of these
    // folders are optional.
    for (const QString& folder : ctx.resources.folders) {
        const QDir dir(folder);
        if (!dir.exists()) {
            gui_log().trace("No folder {}", folder);
            continue;
        }
        // Lists only regular files matching *.qm, sorted by name. If the folder cannot be read, a
        // warning replaces the listing.
        const QStringList files =
            dir.entryList({ QStringLiteral("*.qm") }, QDir::Files, QDir::Name);
        if (!dir.isReadable())
            gui_log().warning("Cannot list {}", folder);
        else
            gui_log().info("Translation files in {}: {}", folder,
                files.isEmpty() ? QStringLiteral("(none)") : files.join(QStringLiteral(", ")));
    }
    // The notes kept by init_program_paths are written last, because they could not be logged when
    // they arose.
    for (const QString& note : ctx.early_notes)
        gui_log().info("{}", note);
}

// Decided only at compile time. On Windows the flag follows whether the build defines
// QCUSTOMPLOT_USE_OPENGL. On every other platform it is false.
void probe_opengl(AppContext& ctx)
{
#ifdef Q_OS_WIN
#ifdef QCUSTOMPLOT_USE_OPENGL
    ctx.OPENGL_AVALIABLE = true;
    gui_log().success("OpenGL successfully enabled");
#else
    ctx.OPENGL_AVALIABLE = false;
    gui_log().warning("Enabling OpenGL failed with {}.", "a chart library built without OpenGL");
#endif
#else
    ctx.OPENGL_AVALIABLE = false;
    gui_log().info("OpenGL disabled on Linux");
#endif
}

void register_embedded_data_files()
{
    init_rnl_resources();
}

// The embedded data is registered before any lookup, so its copies are in place when
// get_resource_path runs. The settings file is never looked up: it always sits in ARG_PATH.
void find_data_files(AppContext& ctx)
{
    register_embedded_data_files();
    ctx.SETTING_FILE = QDir(ctx.ARG_PATH).filePath(QStringLiteral("settings.json"));
    // Prefers what the resource lookup returns and otherwise falls back to a path beside the
    // executable. A missing file therefore still yields a path: with no hit and an ABS_PATH of
    // "/opt/kvt", "icon.ico" gives "/opt/kvt/icon.ico", which is then logged as "exists: no".
    auto find = [&ctx](const char* name) {
        const QString relative = QString::fromUtf8(name);
        return ctx.resources.get_resource_path(relative).value_or(
            QDir(ctx.ABS_PATH).filePath(relative));
    };
    ctx.ICON_PATH = find("icon.ico");
    ctx.FONT_PATH = find("PingFang Bold.ttf");
    ctx.BAT_EXAMPLE_PATH = find("Li-ion.csv");
    // Pointers to the fields let one loop log each name together with the value now stored in it.
    for (const auto& [name, path] :
        { std::pair { "SETTING_FILE", &ctx.SETTING_FILE }, { "ICON_PATH", &ctx.ICON_PATH },
            { "FONT_PATH", &ctx.FONT_PATH }, { "BAT_EXAMPLE_PATH", &ctx.BAT_EXAMPLE_PATH } }) {
        gui_log().info("{}: {} (exists: {})", name, *path, yes_no(QFileInfo::exists(*path)));
    }
}

// Qt reads these attributes when the application object is constructed, so setting them later has
// no effect.
void enable_high_dpi()
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}

void use_raster_windows(const AppContext& ctx)
{
    // A window that may take OpenGL children gets a GL visual, and choosing one loads the GL
    // driver: without a GPU that is Mesa's software renderer with LLVM, about 50 MiB resident
    // for a program that never draws with GL here.
    if (!ctx.OPENGL_AVALIABLE)
        QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
}

// argc is passed by reference because QApplication keeps that reference. The icon is set here, so
// find_data_files must already have filled ICON_PATH.
KvtApplication& create_application(AppContext& ctx, int& argc, char** argv)
{
    ctx.app = std::make_unique<KvtApplication>(argc, argv);
    // Runs after the constructor, which sets the C locale from the environment.
    std::setlocale(LC_NUMERIC, "C");
    set_app_icon(ctx);
    return *ctx.app;
}

// setlocale with nullptr only reads the current locale and changes nothing. LC_CTYPE is used where
// LC_MESSAGES does not exist, and a null result becomes an empty string.
void setup_english_mode(AppContext& ctx, const LaunchOptions& options)
{
#ifdef LC_MESSAGES
    const char* c_locale = std::setlocale(LC_MESSAGES, nullptr);
#else
    const char* c_locale = std::setlocale(LC_CTYPE, nullptr);
#endif
    setup_english_mode(
        ctx, options, QLocale::system().name(), QString::fromLatin1(c_locale ? c_locale : ""));
}

// Looks in Qt's own translations folder, not in the program's. On failure qt_translator stays
// empty and nothing is installed.
void load_qt_chinese(AppContext& ctx, const QString& ui_locale)
{
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    ctx.qt_translator = load_qt_translation(ui_locale, folder);
    if (!ctx.qt_translator) {
        gui_log().warning("No Qt translation for {} in {}: standard buttons and file dialogs stay "
                          "in English",
            ui_locale, folder);
        return;
    }
    // installTranslator does not take ownership, so ctx.qt_translator keeps the translator alive
    // for as long as it is installed.
    QCoreApplication::installTranslator(ctx.qt_translator.get());
    gui_log().info("Loaded Qt's own translation: {}", ctx.qt_translator->filePath());
}

void setup_english_mode(AppContext& ctx, const LaunchOptions& options, const QString& ui_locale,
    const QString& default_locale)
{
    const EnglishDecision decision = decide_english(options, ui_locale, default_locale);
    for (const QString& reason : decision.reasons)
        gui_log().info("{}", reason);
    // Both flags are reset first, so every early return below leaves the context in Chinese mode.
    ctx.ENGLISH = false;
    ctx.translation_system_ready = false;
    // Not asked for English: only Qt's own strings are translated, into the UI locale.
    if (!decision.asked) {
        load_qt_chinese(ctx, ui_locale);
        return;
    }

    TranslationResult loaded =
        load_translation_groups(translation_groups(ctx.resources, ctx.ABS_PATH, ctx.ARG_PATH));
    // The raw pointer is handed to Qt before the move. Moving a unique_ptr keeps the same object,
    // so the installed pointer stays valid while ctx owns it.
    for (auto& translator : loaded.translators) {
        QCoreApplication::installTranslator(translator.get());
        ctx.app_translators.push_back(std::move(translator));
    }
    // If no file loaded, ENGLISH stays false even though English was asked for.
    if (ctx.app_translators.empty()) {
        gui_log().warning("Failed to load any translation file, using default language");
        return;
    }
    ctx.ENGLISH = true;
    ctx.translation_system_ready = true;
    gui_log().info("Loaded {} translation file(s)", ctx.app_translators.size());

    // Only a note for whoever reads the log: does a known text come out in English?
    const std::pair<const char*, const char*> samples[] = {
        { "MainWindow", "KVT-01 无线充电测试仪上位机" },
        { "DialogGraphics", "图形设置" },
        { "DialogSettings", "系统设置" },
    };
    // QCoreApplication::translate returns the source text when no installed translator has an
    // entry for it, so an unchanged string means "not translated".
    for (const auto& [context, text] : samples) {
        const QString source = QString::fromUtf8(text);
        const QString translated = QCoreApplication::translate(context, text);
        if (translated != source)
            gui_log().info("Translation check {}: {} -> {}", context, source, translated);
        else
            gui_log().info("Translation check {}: {} is not translated", context, source);
    }
}

// FONT_PATH must already be set by find_data_files. The font is kept in ctx as well as installed,
// so it stays available after this step.
void setup_app_font(AppContext& ctx)
{
    ctx.global_font = load_app_font(ctx.FONT_PATH);
    QApplication::setFont(ctx.global_font);
}

void load_settings(AppContext& ctx)
{
    // With the program's folder not writable the settings live in the per-user folder; a file
    // beside the program is still the one to start from until the per-user one exists.
    QString source = ctx.SETTING_FILE;
    const QString beside = QDir(ctx.ABS_PATH).filePath(QStringLiteral("settings.json"));
    // Paths are compared in absolute form, so a writable program folder, where both names point at
    // one file, is not treated as having a second copy. With a separate per-user file that already
    // exists, the file beside the program is ignored. Without one, it is read once and saved to
    // the per-user path.
    if (QFileInfo(beside).absoluteFilePath() != QFileInfo(source).absoluteFilePath()
        && QFileInfo::exists(beside)) {
        if (QFileInfo::exists(source)) {
            gui_log().warning(
                "{} is not read: the program folder is not writable and {} holds the settings",
                beside, source);
        } else {
            gui_log().warning("The program folder is not writable: settings read from {} and "
                              "saved to {}",
                beside, source);
            source = beside;
        }
    }
    try {
        // load is given both the file to read and the file settings belong to. The save right
        // after writes SETTING_FILE, so a first run that read the file beside the program creates
        // the per-user copy.
        ctx.setting.load(source, ctx.SETTING_FILE);
        ctx.setting.save(ctx.SETTING_FILE);
        gui_log().success("Settings loaded and saved: {}", ctx.SETTING_FILE);
    } catch (const SettingsError& e) {
        gui_log().error("{}; going on with the settings in memory", e.what());
    }
    // Logged whether loading worked or not, so the debug log always shows the settings actually in
    // use.
    gui_log().debug("{}", ctx.setting.to_string());
}

void set_app_icon(AppContext& ctx)
{
    QApplication::setWindowIcon(QIcon(ctx.ICON_PATH));
}

// activateWindow brings the window to the front after show. exec blocks until the application
// quits, so ctx.app must exist by now.
int show_app(AppContext& ctx, QWidget* main_window)
{
    main_window->show();
    main_window->activateWindow();
    gui_log().info("Main window shown: {}", main_window->windowTitle());
    return ctx.app->exec();
}

} // namespace kvt
