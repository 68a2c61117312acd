/*
 * Builds the program's title bar on kvt::TitleBar. A plain-text label at the top-left carries the
 * name, and two button styles set the buttons' normal colour to white (dark) or near-black
 * (light). The size hint adds the label's width to buttons_width(), so a window can widen itself
 * to show the whole title.
 */
#include "custom_title_bar.h"

#include "frameless_window.h"

#include <QColor>

CustomTitleBar::CustomTitleBar(QWidget* parent, const QString& name)
    : kvt::TitleBar(parent), darkStyle { { QStringLiteral("normal"),
                                 { { QStringLiteral("color"), QColor(255, 255, 255) } } } },
      lightStyle { { QStringLiteral("normal"),
          { { QStringLiteral("color"), QColor(20, 20, 20) } } } },
      label_(new QLabel(this))
{
    label_->setStyleSheet(
        QStringLiteral("QLabel{font: 13px 'Sarasa Fixed SC SemiBold'; margin: 10px}"));
    // Titles can come from the device or an error; never read them as markup.
    label_->setTextFormat(Qt::PlainText);
    label_->move(0, 0);
    label_->lower(); // a long title slides under the buttons, not over them
    set_name(name);
}

void CustomTitleBar::set_name(const QString& name)
{
    label_->setText(name);
    // The label is sized to its whole text, and updateGeometry makes the bar's layout read
    // sizeHint() again.
    label_->adjustSize();
    updateGeometry();
}

void CustomTitleBar::set_theme(const QString& theme)
{
    if (theme == QLatin1String("dark"))
        set_buttons_style(darkStyle);
    else if (theme == QLatin1String("light"))
        set_buttons_style(lightStyle);
}

QSize CustomTitleBar::sizeHint() const
{
    // Example: a 180 px label and buttons_width() of 138 give a hint 318 px wide, which
    // CustomMessageBox widens itself to if it is narrower.
    return { label_->sizeHint().width() + buttons_width(), kHeight };
}

namespace kvt {

CustomTitleBar* install_dialog_title_bar(
    QWidget* dialog, FramelessWindow* frameless, const QString& name)
{
    auto* bar = new CustomTitleBar(dialog, name);
    // Theme and double-click are set before installing; set_title_bar then parents, lays out,
    // shows and raises the bar.
    bar->set_theme(QStringLiteral("dark"));
    bar->set_double_click_maximize(false);
    frameless->set_title_bar(bar);
    return bar;
}

} // namespace kvt
