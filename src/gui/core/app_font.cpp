/*
 * Picks and builds the application font. load_app_font adds the font file to Qt's font database
 * and passes the families it names (none when adding failed) and the installed families to
 * choose_app_font. It then turns that choice into a QFont and logs the choice's message.
 * choose_app_font touches no Qt state: the file's first family wins, else the first installed
 * fallback, else an empty family that keeps the default font.
 */
#include "app_font.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QApplication>
#include <QFontDatabase>

namespace kvt {

const QStringList& fallback_font_families()
{
    // Built once on the first call; the list's order is the order of preference.
    static const QStringList families { QStringLiteral("Microsoft YaHei"), QStringLiteral("SimHei"),
        QStringLiteral("SimSun"), QStringLiteral("Arial Unicode MS"), QStringLiteral("Arial") };
    return families;
}

FontChoice choose_app_font(const QString& font_path,
    const std::optional<QStringList>& file_families, const QStringList& installed_families)
{
    FontChoice choice;
    // A file that was added but named no families falls through to the fallbacks just as a failed
    // add does; only the logged reason differs.
    if (file_families && !file_families->isEmpty()) {
        choice.family = file_families->first();
        choice.from_file = true;
        choice.message = QStringLiteral("Custom font loaded: %1").arg(choice.family);
        return choice;
    }
    const QString why = file_families
        ? QStringLiteral("Custom font loaded but no families found, using default font")
        : QStringLiteral("Failed to load custom font from %1, using default font").arg(font_path);
    for (const QString& family : fallback_font_families()) {
        // Matched case-insensitively, so an installed "arial" satisfies "Arial".
        if (installed_families.contains(family, Qt::CaseInsensitive)) {
            choice.family = family;
            choice.message = why + QStringLiteral("; fallback family: %1").arg(family);
            return choice;
        }
    }
    choice.message = why + QStringLiteral("; no fallback family installed");
    return choice;
}

QFont load_app_font(const QString& font_path)
{
    const log::Logger& log = gui_log();
    try {
        std::optional<QStringList> families;
        // A negative id means the file could not be added; families then stays empty-optional,
        // which choose_app_font reports as a failed load.
        const int id = QFontDatabase::addApplicationFont(font_path);
        if (id >= 0)
            families = QFontDatabase::applicationFontFamilies(id);
        const FontChoice choice = choose_app_font(font_path, families, QFontDatabase().families());
        if (choice.from_file) {
            log.info("{}", choice.message);
            return QFont(choice.family);
        }
        log.warning("{}", choice.message);
        // Starts from the application's current font so that its size and style are kept and only
        // the family is replaced.
        QFont font = QApplication::font();
        if (!choice.family.isEmpty())
            font.setFamily(choice.family);
        return font;
    } catch (const std::exception& e) {
        // Any exception while loading is logged and the unchanged application font is returned.
        log.error("Error loading font: {}", e.what());
        return QApplication::font();
    }
}

} // namespace kvt
