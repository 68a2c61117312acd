// The chart's widgets on a real window with the store, the settings, the chart options and a
// small host around a LiveChart, for the chart's widget tests.
#pragma once

#include "chart_form.h"
#include "chart_options.h"
#include "live_chart.h"
#include "overview_strip.h"
#include "qcustomplot.h"
#include "realtime_data.h"
#include "scripted_prompts.h"
#include "serial_port.h"
#include "setting.h"
#include "store_peek.h"
#include "test_host.h"

#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

namespace kvt::test {

/// Books one sample as the main window's pipeline does (stored time = previous stamp).
inline void add_sample(RealtimeData& live, double v, double i, double stamp)
{
    live.append_sample(v, i, stamp, 1e7, false);
}

class ChartFixture : public ::testing::Test
{
protected:
    explicit ChartFixture(int length = 1000) : live(length, 0.0)
    {
        chart = std::make_unique<LiveChart>(ui, live, setting, options, host, &window);
        chart->initGraph();
        window.resize(920, 800);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    /// `count` samples `dt` apart from the latest one (the first at stamp 0).
    void add_samples(int count, double v = 5.0, double i = 1.0, double dt = 0.02)
    {
        for (int k = 0; k < count; ++k) {
            stamp_ += dt;
            add_sample(live, v, i, stamp_);
        }
    }

    int points1() const { return chart->curve1->data()->size(); }

    int points2() const { return chart->curve2->data()->size(); }

    std::vector<double> stored_times() { return peek(live).rings.column(SampleRings::Time); }

    std::vector<double> curve_keys(QCPGraph* curve) const
    {
        std::vector<double> keys;
        for (auto it = curve->data()->constBegin(); it != curve->data()->constEnd(); ++it)
            keys.push_back(it->key);
        return keys;
    }

    QCustomPlot* plot() const { return chart->plot(); }

    OverviewStrip* strip() const { return chart->overview(); }

    QMainWindow window;
    ChartForm form { window };
    ChartWidgets& ui = form.widgets;
    RealtimeData live;
    Setting setting;
    ChartOptions options;
    HostOn host { &window, live, setting };
    ScriptedPrompts prompts;
    std::unique_ptr<LiveChart> chart;
    double stamp_ = 0.0;
};

} // namespace kvt::test
