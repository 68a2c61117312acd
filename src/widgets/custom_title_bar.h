// The program's title bar for its frameless windows: the kit's bar with a title label at its
// top-left and a dark and a light button style. GUI thread only.
#pragma once

#include "title_bar.h"

namespace kvt {
class FramelessWindow;
}

#include <QLabel>
#include <QString>

class CustomTitleBar : public kvt::TitleBar
{
    Q_OBJECT

public:
    /// A bar for `parent` showing `name`; the parent installs it through its FramelessWindow.
    CustomTitleBar(QWidget* parent, const QString& name);

    /// Replaces the title and resizes the label to the whole new text.
    void set_name(const QString& name);
    /// "dark" or "light": restyles the four buttons. Other words change nothing.
    void set_theme(const QString& theme);

    QLabel* label() const { return label_; }

    QSize sizeHint() const override;

    /// Button styles of the two themes.
    kvt::ButtonStyle darkStyle;
    kvt::ButtonStyle lightStyle;

private:
    QLabel* label_;
};

namespace kvt {

/// The title bar of the program's smaller windows: a dark CustomTitleBar showing `name` with
/// double-click maximising off, installed on `frameless` (made on `dialog`, which owns both).
CustomTitleBar* install_dialog_title_bar(
    QWidget* dialog, FramelessWindow* frameless, const QString& name);

} // namespace kvt
