// The colour themes: Fusion with a dark or light palette of our own and a small extra style
// sheet, plus the hooks through which each window recolours its own widgets and pens.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QCustomPlot;
class QWidget;

namespace kvt {

struct AppContext;
class Setting;

/// What a hook learns about a theme switch.
struct ThemeChange
{
    QString name; ///< the theme as stored ("dark", "light" or a custom theme)
    QString base; ///< "dark" or "light": the widget style and the fallback palette
};

/// Recolouring hooks, called in the order they were added. A hook added with an owner is
/// dropped when the owner is destroyed.
class ThemeHooks
{
public:
    using Hook = std::function<void(const ThemeChange&)>;

    void add(QObject* owner, Hook hook);
    void run(const ThemeChange& change);

    std::size_t size() const { return hooks_.size(); }

private:
    struct Entry
    {
        QPointer<QObject> owner;
        bool owned;
        Hook hook;
    };

    std::vector<Entry> hooks_;
};

/// The application palette of a base style ("dark" or "light"; anything else is light).
QPalette theme_palette(const QString& base);
/// The extra style sheet of a base style: tool tips and the horizontal slider's two pages.
QString theme_style_sheet(const QString& base);

/// The readouts and the palette key that colours each, in the order they are coloured.
struct ReadoutColorKey
{
    const char* object_name;
    const char* palette_key;
};

const std::vector<ReadoutColorKey>& readout_color_keys();

/// Colours the six readouts found under `root` (by object name) from the current theme.
void apply_readout_colors(QWidget* root, Setting& setting);

/// Lets a plot show the theme instead of a background of its own: QCustomPlot paints black
/// without one, so it takes the application palette's window colour, and its axes, tick labels
/// and grid the palette's text colours. Call it from a theme hook.
void apply_theme_background(QCustomPlot* plot);

/// The theme switch: stores the theme (an unknown name becomes "light"), gives the application
/// Fusion with the base style's palette and extra style sheet, then runs the hooks.
/// Does not save the settings file.
void set_theme(AppContext& ctx, const QString& name);

} // namespace kvt
