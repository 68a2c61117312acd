#include "chart_options.h"

#include "app_context.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "qcustomplot.h"

namespace kvt {

void ChartOptions::set(bool antialias, bool opengl, bool opengl_available)
{
    const bool effective_opengl = opengl && opengl_available;
    if (antialias == antialias_ && effective_opengl == opengl_
        && opengl_available == opengl_available_)
        return;
    antialias_ = antialias;
    opengl_ = effective_opengl;
    opengl_available_ = opengl_available;
    emit changed();
}

void ChartOptions::attach(QCustomPlot* plot)
{
    apply(plot);
    connect(this, &ChartOptions::changed, plot, [this, plot] { apply(plot); });
}

void ChartOptions::apply(QCustomPlot* plot) const
{
    if (antialias_) {
        plot->setAntialiasedElements(QCP::aeAll);
        // The plots' only fill lies under its curve's 2 px line, which covers the fill's edge:
        // a smoothed edge would not show, so the fill is drawn plainly.
        plot->setAntialiasedElement(QCP::aeFills, false);
    } else
        plot->setNotAntialiasedElements(QCP::aeAll);
    // Switching OpenGL on a build without it only logs a warning, so leave it alone there.
    if (opengl_available_)
        plot->setOpenGl(opengl_);
    plot->replot(QCustomPlot::rpQueuedReplot);
}

void update_chart_setting(ChartOptions& options, const Setting& setting, bool opengl_available)
{
    options.set(setting.antialias(), setting.opengl(), opengl_available);
    const log::Logger& log = gui_log();
    log.debug("Chart antialiasing: {}", options.antialias());
    log.debug("Chart OpenGL: {}", options.opengl());
}

void update_chart_setting(AppContext& ctx)
{
    update_chart_setting(ctx.chart_options, ctx.setting, ctx.OPENGL_AVALIABLE);
}

} // namespace kvt
