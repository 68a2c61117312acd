// The application font: the font file when it names a family, else the first installed
// fallback family, else Qt's default font. The choice is a pure function for testing.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace kvt {

/// Families tried, in order, when the font file gives none.
const QStringList& fallback_font_families();

struct FontChoice
{
    QString family; ///< empty: keep the default font's family
    bool from_file = false;
    QString message; ///< the log line
};

/// `file_families`: the families the font file named, or none when it could not be added.
FontChoice choose_app_font(const QString& font_path,
    const std::optional<QStringList>& file_families, const QStringList& installed_families);

/// Adds `font_path` to the application's fonts and returns the font to use (logged).
/// Needs the application object.
QFont load_app_font(const QString& font_path);

} // namespace kvt
