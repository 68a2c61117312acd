#include "global_font.h"

#include <QApplication>

namespace {

QFont take_application_font()
{
    QFont font = QApplication::font();
    // Mark every property as set: otherwise a widget given this font would still follow the
    // application font whenever that changes.
    font.resolve(QFont::AllPropertiesResolved);
    return font;
}

} // namespace

const QFont& global_font()
{
    static const QFont font = take_application_font();
    return font;
}
