/*
 * Tests the overview strip that LiveChart builds below its main plot: where it sits in the form,
 * how it thins the history, when it repaints, and how its selection region and the main x axis
 * drive each other. StripFixture reaches the strip's thumbnail plot and region, and drags across
 * the strip with real mouse events, so the region's own mouse handling is exercised.
 * SmallRingStrip, with 100 rows, checks that strip x values are main-chart times minus the strip's
 * origin once the ring has overflowed.
 */
#include "chart_fixture.h"
#include "qt_wait.h"

#include <QSignalSpy>
#include <QWheelEvent>

namespace kvt::test {
namespace {

    class StripFixture : public ChartFixture
    {
    protected:
        explicit StripFixture(int length) : ChartFixture(length) { }

        QCustomPlot* thumb() const { return strip()->thumbnail_widget; }

        SelectionRegion* region() const { return strip()->selection_region; }

        /// Drags the strip with the left button from one X value to another, at mid height.
        void drag_strip(double from, double to)
        {
            // Replotting first makes coordToPixel use the current layout. The press, one move with
            // the left button held and the release form a single drag.
            thumb()->replot();
            const int y = thumb()->axisRect()->center().y();
            const QPoint a(qRound(thumb()->xAxis->coordToPixel(from)), y);
            const QPoint b(qRound(thumb()->xAxis->coordToPixel(to)), y);
            QTest::mousePress(thumb(), Qt::LeftButton, Qt::NoModifier, a);
            QMouseEvent move(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(thumb(), &move);
            QTest::mouseRelease(thumb(), Qt::LeftButton, Qt::NoModifier, b);
        }
    };

    class OverviewStripTest : public StripFixture
    {
    protected:
        // 100000 rows, so none of these tests overflow the ring.
        OverviewStripTest() : StripFixture(100000) { }
    };

    class SmallRingStrip : public StripFixture
    {
    protected:
        SmallRingStrip() : StripFixture(100) { }
    };

    // The strip's frame takes index 0 of the thumbnail layout, and the placeholder is hidden and
    // taken out of that layout. The frame is 60 px high. Before any sample the region spans
    // 0..100, with five time ticks.
    TEST_F(OverviewStripTest, ReplacesThePlaceholder)
    {
        EXPECT_TRUE(ui.overview.widgetThumbnailPlaceholder->isHidden());
        EXPECT_EQ(
            ui.overview.horizontalLayoutThumbnail->indexOf(ui.overview.widgetThumbnailPlaceholder),
            -1);
        EXPECT_EQ(ui.overview.horizontalLayoutThumbnail->indexOf(strip()->thumbnail_frame), 0);
        EXPECT_EQ(strip()->thumbnail_frame->height(), 60);
        EXPECT_DOUBLE_EQ(region()->lower(), 0);
        EXPECT_DOUBLE_EQ(region()->upper(), 100);
        EXPECT_EQ(strip()->thumbnail_time_axis->ticks().size(), 5);
    }

    // 1500 samples one second apart make 25 minutes. redraw() lets a held replot land before
    // counting. A repeat of the same time and values repaints nothing, and a higher voltage at the
    // curve's end repaints once. The sample with dt 30 is still stored at the previous stamp, so
    // nothing moves. The next sample, with dt 0, lands at that later stamp and shifts the whole
    // history. A wheel zoom on the strip is undone by the next update with one repaint.
    TEST_F(OverviewStripTest, RepaintsOnlyWhenSomethingWouldMoveByAPixel)
    {
        add_samples(1500, 5.0, 1.0, 1.0); // 25 minutes over the strip's width
        strip()->updateThumbnailChart();
        QCoreApplication::processEvents();
        QSignalSpy replots(thumb(), &QCustomPlot::beforeReplot);
        auto redraw = [&] {
            strip()->updateThumbnailChart();
            idle(kSettleMs); // a replot may wait for the display frame to end
            const int n = replots.count();
            replots.clear();
            return n;
        };

        // A sample is stored at the stamp before its own: with dt 0 it lands where the last
        // one did.
        add_samples(1, 5.0, 1.0, 0.0);
        redraw();
        add_samples(1, 5.0, 1.0, 0.0); // same time, same values
        EXPECT_EQ(redraw(), 0) << "nothing moved by a pixel";
        add_samples(1, 5.8, 1.0, 0.0); // the voltage curve's end rises
        EXPECT_EQ(redraw(), 1);
        add_samples(1, 5.8, 1.0, 30.0);
        EXPECT_EQ(redraw(), 0);
        // What the user does to the strip is always followed by a repaint.
        QWheelEvent wheel(QPointF(thumb()->axisRect()->center()),
            thumb()->mapToGlobal(thumb()->axisRect()->center()), QPoint(), QPoint(0, 120),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(thumb(), &wheel);
        QCoreApplication::processEvents();
        replots.clear();
        EXPECT_EQ(redraw(), 1) << "the zoomed strip goes back to the whole history";
        add_samples(1, 5.8, 1.0, 0.0); // half a minute later: everything moves
        EXPECT_EQ(redraw(), 1);
    }

    // For each case the store is cleared and stamp_ reset to the clear's origin, so times restart.
    // Ten samples draw nothing; 11 and 1999 draw every sample; 2000 and 100000 are thinned to 1000
    // points.
    TEST_F(OverviewStripTest, ThinsToAboutAThousandPoints)
    {
        struct Case
        {
            int samples;
            int points; // -1: nothing drawn
        };

        const std::vector<Case> cases = { { 10, -1 }, { 11, 11 }, { 1999, 1999 }, { 2000, 1000 },
            { 100000, 1000 } };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.samples << " samples");
            chart->clear_without_question();
            stamp_ = host.now(); // the clear's time origin
            add_samples(c.samples);
            chart->draw_graph();
            EXPECT_EQ(strip()->thumbnail_curve_voltage->data()->size(), std::max(c.points, 0));
            EXPECT_EQ(strip()->thumbnail_curve_current->data()->size(), std::max(c.points, 0));
        }
    }

    // Eleven samples at 1 s give a strip axis of 0..10 and a region on its last fifth, 8..10. The
    // strip's y axes copy the main plot's ranges.
    TEST_F(OverviewStripTest, RegionEndsOnLastFifthOfStrip)
    {
        add_samples(11, 5.0, 1.0, 1.0); // stored times 0..10
        chart->draw_graph();
        EXPECT_DOUBLE_EQ(region()->lower(), 8.0);
        EXPECT_DOUBLE_EQ(region()->upper(), 10.0);
        EXPECT_DOUBLE_EQ(thumb()->xAxis->range().lower, 0.0);
        EXPECT_DOUBLE_EQ(thumb()->xAxis->range().upper, 10.0);
        EXPECT_EQ(thumb()->yAxis->range(), plot()->yAxis->range());
        EXPECT_EQ(thumb()->yAxis2->range(), plot()->yAxis2->range());
    }

    // All twenty samples are stored at time 0, so the region collapses to 0..0.
    TEST_F(OverviewStripTest, SameTimeEverywhereGivesSingleValueRegion)
    {
        for (int k = 0; k < 20; ++k)
            add_sample(live, 5.0, 1.0, 0.0);
        chart->draw_graph();
        EXPECT_DOUBLE_EQ(region()->lower(), 0.0);
        EXPECT_DOUBLE_EQ(region()->upper(), 0.0);
    }

    // 1000 samples 0.1 s apart are taken while paused, so draw ticks do not drive the view.
    // Dragging the region's body 30 s left moves both ends, and the main x range follows exactly.
    // Panning the main axis moves the region without emitting region_changed. Dragging from the
    // upper edge moves only the upper end.
    TEST_F(OverviewStripTest, RegionAndMainViewFollowEachOtherWhilePaused)
    {
        add_samples(1000, 5.0, 1.0, 0.1); // 0 .. 99.9 s
        chart->draw_graph();
        chart->handle_keep_clicked();

        QSignalSpy dragged(region(), &SelectionRegion::region_changed);
        const double lower = region()->lower();
        const double upper = region()->upper();
        drag_strip((lower + upper) / 2, (lower + upper) / 2 - 30); // the body, 30 s left
        ASSERT_GE(dragged.count(), 1);
        EXPECT_NEAR(region()->lower(), lower - 30, 0.5);
        EXPECT_NEAR(plot()->xAxis->range().lower, region()->lower(), 1e-9);
        EXPECT_NEAR(plot()->xAxis->range().upper, region()->upper(), 1e-9);

        plot()->xAxis->setRange(10, 20); // the main chart's own pan
        EXPECT_DOUBLE_EQ(region()->lower(), 10);
        EXPECT_DOUBLE_EQ(region()->upper(), 20);
        EXPECT_EQ(dragged.count(), 1); // setting the region signals nothing

        drag_strip(20, 40); // the upper edge alone
        EXPECT_NEAR(region()->lower(), 10, 1e-9);
        EXPECT_NEAR(region()->upper(), 40, 0.5);
        EXPECT_NEAR(plot()->xAxis->range().upper, region()->upper(), 1e-9);
    }

    // 300 samples at 1 s in 100 rows keep times 200..299, so the strip's origin is 200 and its
    // axis runs 0..99. A main range of 250..260 shows as region 50..60. Dragging the body from 55
    // to 75 sets the main range to the region plus 200, about 270, and the sample at the main
    // range's centre is near time 275.
    TEST_F(SmallRingStrip, RegionMapsToMainTimesAfterOverflow)
    {
        add_samples(300, 5.0, 1.0, 1.0); // stored times 0..299, kept 200..299
        chart->draw_graph();
        EXPECT_DOUBLE_EQ(strip()->origin(), 200.0);
        EXPECT_DOUBLE_EQ(thumb()->xAxis->range().upper, 99.0);
        chart->handle_keep_clicked();

        plot()->xAxis->setRange(250, 260);
        EXPECT_DOUBLE_EQ(region()->lower(), 50);
        EXPECT_DOUBLE_EQ(region()->upper(), 60);

        QSignalSpy dragged(region(), &SelectionRegion::region_changed);
        thumb()->replot();
        const int y = thumb()->axisRect()->center().y();
        QTest::mousePress(thumb(), Qt::LeftButton, Qt::NoModifier,
            QPoint(qRound(thumb()->xAxis->coordToPixel(55)), y));
        QMouseEvent move(QEvent::MouseMove, QPoint(qRound(thumb()->xAxis->coordToPixel(75)), y),
            Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(thumb(), &move);
        ASSERT_GE(dragged.count(), 1);
        EXPECT_NEAR(plot()->xAxis->range().lower, region()->lower() + 200, 1e-9);
        EXPECT_NEAR(plot()->xAxis->range().lower, 270, 1.0);
        // The main view shows the samples the region covers.
        const auto sample = chart->getDataAtPosition(plot()->xAxis->range().center());
        ASSERT_TRUE(sample.has_value());
        EXPECT_NEAR(sample->time, 275, 1.0);
    }

    // first_point_time is 200 in main times, which is strip x 0. So only the first strip tick,
    // ★00:00, carries the star.
    TEST_F(SmallRingStrip, StripStarComparesInMainTimes)
    {
        add_samples(300, 5.0, 1.0, 1.0);
        chart->draw_graph(); // window = all 100 kept rows: first point at 200, strip x 0
        ASSERT_TRUE(chart->first_point_time().has_value());
        EXPECT_DOUBLE_EQ(*chart->first_point_time(), 200.0);
        const auto& ticks = strip()->thumbnail_time_axis->ticks();
        ASSERT_FALSE(ticks.isEmpty());
        EXPECT_EQ(ticks.first(), QStringLiteral("★00:00"));
        for (auto it = std::next(ticks.begin()); it != ticks.end(); ++it)
            EXPECT_FALSE(it.value().startsWith(QStringLiteral("★"))) << it.value().toStdString();
    }

    // A range set on the strip's own axis is replaced on the next draw tick by the whole history,
    // 0..50.
    TEST_F(OverviewStripTest, DrawTickResetsTheStripOwnView)
    {
        add_samples(50, 5.0, 1.0, 1.0);
        chart->draw_graph();
        thumb()->xAxis->setRange(5, 7);
        add_samples(1, 5.0, 1.0, 1.0);
        chart->draw_graph();
        EXPECT_DOUBLE_EQ(thumb()->xAxis->range().lower, 0);
        EXPECT_DOUBLE_EQ(thumb()->xAxis->range().upper, 50);
    }

} // namespace
} // namespace kvt::test
