// The chart drawing options (antialiasing, OpenGL) in one place. QCustomPlot has no global
// switch, so every plot attaches itself here when it is made and follows each change.
// GUI thread only.
#pragma once

#include <QObject>

class QCustomPlot;

namespace kvt {

struct AppContext;
class Setting;

class ChartOptions : public QObject
{
    Q_OBJECT
public:
    bool antialias() const { return antialias_; }

    /// OpenGL drawing as applied: only true where OpenGL is available.
    bool opengl() const { return opengl_; }

    bool opengl_available() const { return opengl_available_; }

    /// Takes new options; attached plots are updated when anything changed.
    void set(bool antialias, bool opengl, bool opengl_available);

    /// Applies the current options to `plot` now and on every later change, until the plot
    /// is destroyed.
    void attach(QCustomPlot* plot);

    /// Applies the current options to one plot.
    void apply(QCustomPlot* plot) const;

signals:
    void changed();

private:
    bool antialias_ = true;
    bool opengl_ = false;
    bool opengl_available_ = false;
};

/// Takes antialias and opengl from `setting` (OpenGL only when `opengl_available`), updates
/// every plot attached to `options` and logs both values at debug level.
void update_chart_setting(ChartOptions& options, const Setting& setting, bool opengl_available);
/// The same with the context's settings, chart options and OPENGL_AVALIABLE.
void update_chart_setting(AppContext& ctx);

} // namespace kvt
