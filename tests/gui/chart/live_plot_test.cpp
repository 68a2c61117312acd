/*
 * Tests two parts of live_plot.h with bare plots. The first is reduce_to_pixel_columns, which
 * thins a graph's points per pixel column of an axis. The second is LivePlot::replot_in_frame,
 * which merges replot requests made within one display frame. A ChartFixture test then checks that
 * the overview strip neither repaints nor moves its region on a tick whose new sample the strip's
 * thinning drops. ColumnAxis makes key units equal pixel columns so that points can be placed in a
 * chosen column.
 */
#include "chart_fixture.h"
#include "live_plot.h"
#include "qt_wait.h"

#include <QSignalSpy>

namespace kvt::test {
namespace {

    /// A plot laid out so that key k lies on pixel column k of its axis rect (from its left).
    class ColumnAxis : public ::testing::Test
    {
    protected:
        // Margins are removed and the viewport is fixed before the replot, so the axis rect's
        // pixel rect is known. Setting the x range from that rect gives one key unit per pixel.
        ColumnAxis()
        {
            plot.plotLayout()->setMargins(QMargins());
            plot.axisRect()->setAutoMargins(QCP::msNone);
            plot.axisRect()->setMargins(QMargins());
            plot.setViewport(QRect(0, 0, 400, 200));
            plot.replot();
            const QRect r = plot.axisRect()->rect();
            plot.xAxis->setRange(r.left(), r.left() + r.width());
        }

        // Copies the points into the QVector that reduce_to_pixel_columns edits in place, then
        // returns what is left.
        std::vector<QCPGraphData> reduced(std::vector<QCPGraphData> points)
        {
            QVector<QCPGraphData> v(points.begin(), points.end());
            reduce_to_pixel_columns(v, *plot.xAxis);
            return { v.begin(), v.end() };
        }

        QCustomPlot plot;
    };

    std::vector<double> values_of(const std::vector<QCPGraphData>& points)
    {
        std::vector<double> v;
        for (const QCPGraphData& p : points)
            v.push_back(p.value);
        return v;
    }

    // Per column the reduction keeps the first point, the lowest, the highest and the last, in key
    // order, merging roles that fall on the same point. {3, 9, 4, 1, 5, 2, 6, 5, 4} keeps 3, 9, 1,
    // 4. When the first point is also the lowest and the last is the highest, only 0 and 4 remain.
    // {3, 1, 4, 1} keeps all four, since each point fills one role.
    TEST_F(ColumnAxis, KeepsFirstLowestHighestAndLastOfEachColumn)
    {
        struct Case
        {
            const char* name;
            std::vector<QCPGraphData> points;
            std::vector<double> kept;
        };

        // Spreads n values over keys from x + 0.1 up to below x + 0.9, all inside pixel column x.
        auto column = [](double x, std::vector<double> values) {
            std::vector<QCPGraphData> out;
            for (size_t k = 0; k < values.size(); ++k)
                out.push_back(QCPGraphData(x + 0.1 + 0.8 * k / values.size(), values[k]));
            return out;
        };
        auto join = [](std::vector<QCPGraphData> a, const std::vector<QCPGraphData>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        const std::vector<Case> cases = {
            { "many in one column", column(10, { 3, 1, 4, 1, 5, 9, 2, 6, 5, 3 }), { 3, 1, 9, 3 } },
            { "highest before lowest", column(10, { 3, 9, 4, 1, 5, 2, 6, 5, 4 }), { 3, 9, 1, 4 } },
            { "first is lowest, last highest", column(10, { 0, 2, 1, 3, 2, 4 }), { 0, 4 } },
            { "four stay whole", column(10, { 3, 1, 4, 1 }), { 3, 1, 4, 1 } },
            { "one a column", { { 1.5, 1 }, { 2.5, 7 }, { 3.5, 2 }, { 4.5, 8 }, { 5.5, 3 } },
                { 1, 7, 2, 8, 3 } },
            { "columns apart",
                join(column(10, { 5, 6, 0, 7, 5 }), column(11, { 2, 2, 9, 1, 2, 2 })),
                { 5, 0, 7, 5, 2, 9, 1, 2 } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(values_of(reduced(c.points)), c.kept);
        }
    }

    // 100000 points, 1000 per key unit, reduce to at most 400. The result keeps the very first and
    // last keys and stays strictly increasing in key.
    TEST_F(ColumnAxis, AnyNumberOfPointsDrawsAtMostFourAColumn)
    {
        std::vector<QCPGraphData> points;
        for (int k = 0; k < 100000; ++k) // 1000 a column, noisy
            points.push_back(QCPGraphData(k / 1000.0, (k * 7919) % 101));
        const auto kept = reduced(points);
        EXPECT_LE(kept.size(), 4u * 100);
        EXPECT_EQ(kept.front().key, points.front().key);
        EXPECT_EQ(kept.back().key, points.back().key);
        for (size_t k = 1; k < kept.size(); ++k)
            ASSERT_LT(kept[k - 1].key, kept[k].key) << "order kept";
    }

    // Shows a real LivePlot window and waits until it is exposed, because replot_in_frame is
    // tested against actual display frames.
    class FramedReplots : public ::testing::Test, public EventLoopWaits
    {
    protected:
        FramedReplots()
        {
            plot.resize(300, 200);
            plot.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&plot));
            QCoreApplication::processEvents();
        }

        LivePlot plot;
    };

    // beforeReplot counts real replots. The first request is not held; five more within one frame
    // give at most one now and one held, so two or three replots in all.
    TEST_F(FramedReplots, ManyAskedAtOnceAreOneReplot)
    {
        QSignalSpy replots(&plot, &QCustomPlot::beforeReplot);
        plot.replot_in_frame();
        ASSERT_TRUE(wait_for([&] { return replots.count() == 1; })) << "the first is not held";
        // The five come within one frame; the first of them may still find the frame of the
        // replot above over (a slow machine), so they are at most one now and one held.
        for (int k = 0; k < 5; ++k)
            plot.replot_in_frame();
        EXPECT_TRUE(wait_for([&] { return replots.count() >= 2; }));
        idle(100);
        EXPECT_LE(replots.count(), 3) << "the five were more than two replots";
    }

    class StripTicks : public ChartFixture
    {
    protected:
        // A 100000-row ring keeps all 40001 samples.
        StripTicks() : ChartFixture(100000) { }
    };

    // 40001 rows are drawn on the strip at a step of 40. One more row keeps the same 1001 drawn
    // points, so that tick must neither replot the strip nor move its region. 39 more rows reach
    // the next kept sample and give exactly one replot.
    TEST_F(StripTicks, TickWhoseSamplesTheThinningDropsLeavesTheStripAsDrawn)
    {
        add_samples(40001, 5.0, 1.0, 0.5); // step 40: one sample in forty is drawn
        chart->draw_graph();
        QCoreApplication::processEvents();
        QCustomPlot* thumb = strip()->thumbnail_widget;
        const double lower = strip()->selection_region->lower();
        const double upper = strip()->selection_region->upper();
        QSignalSpy replots(thumb, &QCustomPlot::beforeReplot);
        add_samples(1, 5.5, 1.0, 0.5); // not kept: 40002 rows keep the same 1001
        chart->draw_graph();
        idle(50);
        EXPECT_EQ(replots.count(), 0);
        EXPECT_EQ(strip()->selection_region->lower(), lower) << "region back on the last fifth";
        EXPECT_EQ(strip()->selection_region->upper(), upper);
        add_samples(39, 5.5, 1.0, 0.5); // the next kept one
        chart->draw_graph();
        EXPECT_TRUE(wait_for([&] { return replots.count() == 1; }));
    }

} // namespace
} // namespace kvt::test
