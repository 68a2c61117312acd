// The program's module-wide values in one object: main builds it first, the start-up steps
// fill it in their order (startup.h), and whatever needs a part of it is handed that part.
// Members are destroyed in reverse order, so whatever is declared after `app` (windows,
// translators, chart options) goes before the application object. GUI thread only.
#pragma once

#include "chart_options.h"
#include "file_notices.h"
#include "kvt_application.h"
#include "resource_lookup.h"
#include "setting.h"
#include "theme.h"

#include <QFont>
#include <QPointer>
#include <QString>
#include <QStyle>
#include <QTranslator>
#include <QWidget>

#include <memory>
#include <vector>

namespace kvt {

struct AppContext
{
    AppContext();
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    const QString VERSION = QStringLiteral("v1.0.0");
    /// The executable's folder, or the per-user data folder when that is not writable: home of
    /// settings.json, KVT.log, recordings and the updater program.
    QString ARG_PATH;
    /// The executable's folder, where the data files are looked up first.
    QString ABS_PATH;
    bool DEBUG = false;
    QString SETTING_FILE;
    QString ICON_PATH;
    QString FONT_PATH;
    QString BAT_EXAMPLE_PATH;
    bool OPENGL_AVALIABLE = false;
    ResourceLookup resources;
    /// Lines found before logging was set up, logged by announce_session().
    QStringList early_notes;
    /// What the windows tell once about the files written (per-user folder, failed saves).
    FileNotices file_notices;

    Setting setting;

    std::unique_ptr<KvtApplication> app;
    // Everything below goes before the application object.
    bool ENGLISH = false;
    bool translation_system_ready = false;
    std::vector<std::unique_ptr<QTranslator>> app_translators;
    /// Qt's own Chinese texts (standard buttons, file dialogs) when the program runs in Chinese.
    std::unique_ptr<QTranslator> qt_translator;
    QFont global_font;
    ChartOptions chart_options;
    ThemeHooks theme_hooks;
    QPointer<QStyle> theme_style; ///< the Fusion style set_theme() installed (owned by app)

    // The single window instances, none with a parent: main builds them in the start-up order
    // and they live as long as the program. Declared last, so they go first, the last built
    // first.
    std::unique_ptr<QWidget> MainWindow;
    std::unique_ptr<QWidget> DialogSettings;
    std::unique_ptr<QWidget> DialogGraphics;
    std::unique_ptr<QWidget> DialogUpdates;
    std::unique_ptr<QWidget> DialogResult;
    std::unique_ptr<QWidget> DialogQiLog;
    std::unique_ptr<QWidget> FloatingWindow;

    /// Destroys the windows, the last built first (the destructor does it too).
    void destroy_windows();
};

/// Keeps `window` in `slot` for the life of the context and gives it back with its own type.
template <typename W> W* keep_window(std::unique_ptr<QWidget>& slot, std::unique_ptr<W> window)
{
    W* typed = window.get();
    slot = std::move(window);
    return typed;
}

} // namespace kvt
