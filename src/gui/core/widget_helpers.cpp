/*
 * Small widget helpers. One sets text colour through a widget's own style sheet. One centres a
 * window on the primary screen. One updates a label's text while fixing its size so that it never
 * becomes smaller than before, which stops frequently changing values from shifting the layout
 * around them.
 */
#include "widget_helpers.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QWidget>

namespace kvt {

// Replaces the widget's whole style sheet, so any other rules on it are dropped. No colour, the
// default colour or an empty CSS string clears the sheet.
void set_color(QWidget* widget, const std::optional<PaletteColor>& color)
{
    if (!color || color->is_default() || color->css().isEmpty())
        widget->setStyleSheet(QString());
    else
        widget->setStyleSheet(QStringLiteral("color: ") + color->css());
}

void set_color(QWidget* widget, const QString& color)
{
    if (color.isEmpty() || color == QLatin1String("default"))
        widget->setStyleSheet(QString());
    else
        widget->setStyleSheet(QStringLiteral("color: ") + color);
}

void set_color(QWidget* widget, int r, int g, int b)
{
    set_color(widget, std::optional<PaletteColor>(PaletteColor::rgb(r, g, b)));
}

namespace {

    // Division in C++ truncates toward zero. This rounds toward negative infinity instead: 5 gives
    // 2 and -5 gives -3.
    int floor_half(int value)
    {
        return value >= 0 ? value / 2 : -((-value + 1) / 2);
    }

} // namespace

// The result is relative to the screen's top-left corner. For example, a 1920x1080 screen and an
// 800x600 window give (560, 240), and a window 2000 wide gives an x of -40.
QPoint centered_position(const QRect& screen, const QSize& size)
{
    return QPoint(
        floor_half(screen.width() - size.width()), floor_half(screen.height() - size.height()));
}

void center_window(QWidget* window, std::optional<int> width, std::optional<int> height)
{
    // A maximized window is restored first, because a maximized window does not take a new
    // position.
    if (window->isMaximized())
        window->showNormal();
    if (window->isVisible())
        window->activateWindow();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect geometry = screen->geometry();
    gui_log().debug("Screen geometry: {}x{} at ({}, {})", geometry.width(), geometry.height(),
        geometry.x(), geometry.y());
    // Only when both width and height are given is the window resized. Otherwise it keeps its
    // current size and is only moved.
    if (width && height) {
        const QSize size(*width, *height);
        const QPoint at = centered_position(geometry, size);
        window->setGeometry(QRect(at, size));
    } else {
        window->move(centered_position(geometry, window->size()));
    }
}

namespace {

    QLayoutItem* item_of(QLayout* layout, const QWidget* widget)
    {
        // itemAt returns null past the last item, which ends the loop. The search goes into nested
        // layouts because the label may sit in a sub-layout.
        for (int i = 0; QLayoutItem* item = layout->itemAt(i); ++i) {
            if (item->widget() == widget)
                return item;
            if (QLayout* inner = item->layout()) {
                if (QLayoutItem* found = item_of(inner, widget))
                    return found;
            }
        }
        return nullptr;
    }

} // namespace

void set_live_text(QLabel* label, const QString& text)
{
    // Unchanged text returns at once, so repeated updates with the same value cause no new layout
    // pass.
    if (label->text() == text)
        return;
    label->setText(text);
    const QSize need = label->sizeHint();
    const QSize held = label->minimumSize();
    // The label counts as fixed when its minimum size equals its maximum size. That is the state
    // this function leaves behind after its first resize.
    const bool fixed = held == label->maximumSize();
    if (fixed && need.width() <= held.width() && need.height() <= held.height())
        return;
    // An item narrower than its cell would be centred in it; keep it where its text sat.
    if (!fixed && label->parentWidget() && label->parentWidget()->layout()) {
        // The cell alignment is set only while the label is not yet fixed, so it is set once. It
        // keeps the label's own horizontal alignment and centres it vertically.
        if (QLayoutItem* item = item_of(label->parentWidget()->layout(), label))
            item->setAlignment((label->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    }
    // expandedTo keeps each dimension at its larger value. A label held at 60x20 that now needs
    // 72x18 becomes fixed at 72x20, so it grows but never shrinks.
    label->setFixedSize(need.expandedTo(held));
}

} // namespace kvt
