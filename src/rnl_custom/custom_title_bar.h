// The program's title bar for its frameless windows: the kit's bar with a title label at its
// top-left and a dark and a light button style. GUI thread only.
#pragma once

#include "title_bar.h"

#include <QLabel>
#include <QString>

class CustomTitleBar : public kvt::TitleBar
{
    Q_OBJECT

public:
    /// A bar for `parent` showing `name`; the parent installs it through its FramelessWindow.
    CustomTitleBar(QWidget *parent, const QString &name);

    /// Replaces the title and resizes the label to the whole new text.
    void set_name(const QString &name);
    /// "dark" or "light": restyles the four buttons. Other words change nothing.
    void set_theme(const QString &theme);

    QLabel *label() const { return label_; }
    QSize sizeHint() const override;

    /// Button styles of the two themes.
    kvt::ButtonStyle darkStyle;
    kvt::ButtonStyle lightStyle;

private:
    QLabel *label_;
};
