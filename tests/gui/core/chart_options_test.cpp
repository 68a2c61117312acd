/*
 * Checks that chart settings reach every QCustomPlot attached to the context's chart options, both
 * when a plot is attached and on later updates. It also checks that OpenGL stays off when the
 * context reports it unavailable.
 */
#include "app_context.h"
#include "chart_options.h"
#include "qcustomplot.h"

#include <gtest/gtest.h>

namespace {

TEST(ChartOptions, AttachedPlotsFollowEveryChange)
{
    kvt::AppContext ctx;
    ctx.setting.set_antialias(false);
    kvt::update_chart_setting(ctx);

    QCustomPlot first;
    auto second = std::make_unique<QCustomPlot>();
    ctx.chart_options.attach(&first);
    ctx.chart_options.attach(second.get());
    EXPECT_EQ(first.antialiasedElements(), QCP::aeNone);
    EXPECT_EQ(second->antialiasedElements(), QCP::aeNone);

    // The second plot is destroyed while still attached, so the next update runs with only the
    // first plot alive.
    second.reset();
    ctx.setting.set_antialias(true);
    kvt::update_chart_setting(ctx);
    // Everything but the fill, whose edge lies under its curve's line.
    EXPECT_EQ(first.antialiasedElements(), QCP::aeAll & ~QCP::AntialiasedElements(QCP::aeFills));
    EXPECT_TRUE(first.notAntialiasedElements().testFlag(QCP::aeFills));
}

TEST(ChartOptions, OpenGlOnlyWhereAvailable)
{
    kvt::AppContext ctx;
    ctx.setting.set_opengl(true);
    // The setting asks for OpenGL, but this flag overrules it.
    ctx.OPENGL_AVALIABLE = false;
    kvt::update_chart_setting(ctx);
    QCustomPlot plot;
    ctx.chart_options.attach(&plot);
    EXPECT_FALSE(ctx.chart_options.opengl());
    EXPECT_FALSE(plot.openGl());
}

} // namespace
