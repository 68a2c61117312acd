/*
 * Builds Fusion-based themes from a base of "dark" or "light". A palette and a small style sheet
 * chosen here are applied to the whole application, and registered hooks then let each window
 * recolour what the palette does not reach, such as plot pens and the readouts. set_theme stores
 * the name through the settings, derives the base from it, applies style, palette and sheet, and
 * runs the hooks in the order they were added. The Fusion style is created once and kept in
 * ctx.theme_style across switches, and the readout and plot helpers are meant to be called from
 * inside hooks.
 */
#include "theme.h"

#include "app_context.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "qcustomplot.h"
#include "widget_helpers.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace kvt {

// owned separates a hook that never had an owner from one whose owner has died. Both cases show a
// null QPointer, but only the second must be dropped.
void ThemeHooks::add(QObject* owner, Hook hook)
{
    hooks_.push_back({ QPointer<QObject>(owner), owner != nullptr, std::move(hook) });
}

void ThemeHooks::run(const ThemeChange& change)
{
    // Hooks whose owner has been destroyed are pruned before running. Hooks added without an owner
    // are never pruned.
    hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(),
                     [](const Entry& e) { return e.owned && e.owner.isNull(); }),
        hooks_.end());
    // A hook may add hooks (a window built while recolouring); run only the ones there now.
    const std::size_t count = hooks_.size();
    // The loop works by index, not by iterator, because a hook that adds hooks can make the vector
    // reallocate.
    for (std::size_t i = 0; i < count; ++i) {
        // Checked again for each hook, because an earlier hook in this pass may have destroyed
        // another hook's owner.
        if (!hooks_[i].owned || !hooks_[i].owner.isNull())
            hooks_[i].hook(change);
    }
}

// Any base other than exactly "dark" gets the light colours. For example, "Dark" gives a Window
// colour of 248,249,250.
QPalette theme_palette(const QString& base)
{
    const bool dark = base == QLatin1String("dark");
    const QColor window = dark ? QColor(32, 33, 36) : QColor(248, 249, 250);
    const QColor text = dark ? QColor(228, 231, 235) : QColor(32, 33, 36);
    const QColor field = dark ? QColor(41, 42, 45) : QColor(255, 255, 255);
    const QColor alternate = dark ? QColor(48, 49, 52) : QColor(241, 243, 244);
    const QColor button = dark ? QColor(53, 54, 58) : QColor(232, 234, 237);
    const QColor accent = dark ? QColor(138, 180, 248) : QColor(26, 115, 232);
    const QColor accent_text = dark ? QColor(32, 33, 36) : QColor(255, 255, 255);
    const QColor muted = dark ? QColor(128, 134, 139) : QColor(154, 160, 166);

    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, field);
    p.setColor(QPalette::AlternateBase, alternate);
    p.setColor(QPalette::ToolTipBase, dark ? QColor(32, 33, 36) : QColor(255, 255, 255));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, dark ? QColor(255, 138, 128) : QColor(217, 48, 37));
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::LinkVisited, accent.darker(120));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, accent_text);
    p.setColor(QPalette::Light, dark ? QColor(72, 73, 77) : QColor(255, 255, 255));
    p.setColor(QPalette::Midlight, dark ? QColor(60, 61, 65) : QColor(241, 243, 244));
    p.setColor(QPalette::Mid, dark ? QColor(63, 64, 66) : QColor(218, 220, 224));
    p.setColor(QPalette::Dark, dark ? QColor(24, 25, 27) : QColor(189, 193, 198));
    p.setColor(QPalette::Shadow, dark ? QColor(0, 0, 0) : QColor(128, 134, 139));
    // These calls name the Disabled group explicitly and come after the ones above. A setColor
    // without a group sets every group, so any later such call would overwrite these disabled
    // colours.
    for (auto role :
        { QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText })
        p.setColor(QPalette::Disabled, role, muted);
    p.setColor(
        QPalette::Disabled, QPalette::Highlight, dark ? QColor(63, 64, 66) : QColor(218, 220, 224));
    return p;
}

// Only the exact base "dark" gets the dark sheet. The sheet colours tool tips and gives the
// horizontal slider's two pages, on either side of the handle, different tints.
QString theme_style_sheet(const QString& base)
{
    if (base == QLatin1String("dark")) {
        return QStringLiteral(
            "QToolTip { color: rgb(228, 231, 235); background-color: rgb(32, 33, 36);"
            " border: 1px solid rgb(63, 64, 66); border-radius: 4px; }\n"
            "QSlider::add-page:horizontal { background: #36ff8888; }\n"
            "QSlider::sub-page:horizontal { background: #368888ff; }\n");
    }
    return QStringLiteral("QToolTip { color: rgb(32, 33, 36); background-color: white;"
                          " border: 1px solid rgb(218, 220, 224); border-radius: 4px; }\n"
                          "QSlider::add-page:horizontal { background: #36880000; }\n"
                          "QSlider::sub-page:horizontal { background: #36000088; }\n");
}

// Built once on first use. The first field is the widget's object name, the second the key the
// settings use for its colour.
const std::vector<ReadoutColorKey>& readout_color_keys()
{
    static const std::vector<ReadoutColorKey> keys {
        { "lcdVoltage", "lcd_voltage" },
        { "lcdCurrent", "lcd_current" },
        { "lcdPower", "lcd_power" },
        { "lcdEnerge", "lcd_energy" },
        { "lcdAvgPower", "lcd_avg_power" },
        { "lcdResistence", "lcd_resistance" },
    };
    return keys;
}

// findChild searches the whole tree under root by default. A readout that is not found is skipped,
// so the same call works for a window with only some of the readouts.
void apply_readout_colors(QWidget* root, Setting& setting)
{
    for (const auto& key : readout_color_keys()) {
        if (auto* widget = root->findChild<QWidget*>(QString::fromLatin1(key.object_name)))
            set_color(widget, setting.get_color(QString::fromLatin1(key.palette_key)));
    }
}

// Reads the application palette, so it must run after set_theme has installed the new palette;
// set_theme runs the hooks after that.
void apply_theme_background(QCustomPlot* plot)
{
    const QPalette palette = QApplication::palette();
    plot->setBackground(palette.brush(QPalette::Window));
    const QColor text = palette.color(QPalette::WindowText);
    QColor grid = palette.color(QPalette::Mid);
    for (QCPAxis* axis : plot->axisRect()->axes()) {
        axis->setBasePen(QPen(text));
        axis->setTickPen(QPen(text));
        axis->setSubTickPen(QPen(text));
        axis->setTickLabelColor(text);
        axis->setLabelColor(text);
        axis->grid()->setPen(QPen(grid, 1, Qt::DotLine));
    }
    // A queued replot waits for the event loop, so several calls in one theme switch lead to a
    // single repaint.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

// The stored name can differ from name: according to the header, an unknown name is stored as
// "light". The base is then derived from the stored name, not from the argument.
void set_theme(AppContext& ctx, const QString& name)
{
    const QString stored = ctx.setting.set_theme_name(name);
    const QString base = ctx.setting.base_style(stored);
    // Without a QApplication, for example when only a QCoreApplication exists, no style or palette
    // is set, but the hooks still run.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // With a style sheet set, style() is Qt's style-sheet proxy, so remember our own.
        if (ctx.theme_style.isNull()) {
            // Created only on the first switch. Later switches reuse it and change only the
            // palette and the sheet.
            ctx.theme_style = QStyleFactory::create(QStringLiteral("Fusion"));
            QApplication::setStyle(ctx.theme_style);
        }
        QApplication::setPalette(theme_palette(base));
        app->setStyleSheet(theme_style_sheet(base));
    }
    // Runs after the palette and sheet are set, so hooks read the new colours.
    ctx.theme_hooks.run({ stored, base });
    gui_log().info("Theme {} applied ({} style)", stored, base);
}

} // namespace kvt
