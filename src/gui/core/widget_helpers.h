// Small helpers every window uses to colour and place its widgets. GUI thread only.
#pragma once

#include "palette_color.h"

#include <QRect>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

namespace kvt {

/// Replaces the widget's whole style sheet by "color: <colour>"; none, an empty text or
/// "default" clears it, so the widget shows its theme colour.
void set_color(QWidget* widget, const std::optional<PaletteColor>& color);
/// The same for a colour text (unchecked: callers pass their own constants).
void set_color(QWidget* widget, const QString& color);
/// The same for an (r, g, b) triple, written "rgb(r,g,b)".
void set_color(QWidget* widget, int r, int g, int b);

/// Where centring puts a window of `size` on a screen of `screen`: both halves rounded down
/// (towards minus infinity, also when the window is larger than the screen).
QPoint centered_position(const QRect& screen, const QSize& size);

/// Shows a maximised window normal, activates a visible one, then centres it on the primary
/// screen's full geometry; with both width and height it is also given exactly that size.
void center_window(QWidget* window, std::optional<int> width = std::nullopt,
    std::optional<int> height = std::nullopt);

/// Sets a label's text for a value that changes every refresh. A text change lays the whole
/// window out again; here the label keeps a fixed size that grows when a text needs more, never
/// shrinks, so texts that fit change without a relayout. Its place in its layout keeps its text
/// where it was (aligned as the label's own text, centred vertically).
void set_live_text(QLabel* label, const QString& text);

} // namespace kvt
