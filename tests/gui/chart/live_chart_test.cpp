/*
 * Drives LiveChart through ChartFixture, which supplies the form widgets, the RealtimeData store,
 * the host, a prompt recorder and sample helpers. Each test adds samples to the store, calls
 * draw_graph by hand and compares curve keys with stored_times(), so the curves are checked
 * against the store itself and not against counts alone. Covered in turn are pause, mouse
 * interactions, the quantity combos, clearing with its question, the crosshair lookup, pens and
 * the time axis. SmallRingChart shrinks the store to 100 rows so that overflow takes few samples.
 */
#include "chart_fixture.h"

#include <QTimer>

#include <cmath>

namespace kvt::test {
namespace {

    class LiveChartTest : public ChartFixture
    {
    };

    class SmallRingChart : public ChartFixture
    {
    protected:
        // A ring of only 100 rows lets a few hundred samples overflow it.
        SmallRingChart() : ChartFixture(100) { }
    };

    // Each draw appends only the samples stored since the previous tick: 50, then 30 more, gives
    // 80 points. The newest values, 7.0 and 2.0, end curve1 and curve2. A tick with nothing new
    // leaves the count at 80.
    TEST_F(LiveChartTest, DrawAppendsOnlyNewSamples)
    {
        add_samples(50);
        chart->draw_graph();
        EXPECT_EQ(points1(), 50);
        EXPECT_EQ(points2(), 50);
        add_samples(30, 7.0, 2.0);
        chart->draw_graph();
        EXPECT_EQ(points1(), 80);
        EXPECT_EQ(curve_keys(chart->curve1), stored_times());
        EXPECT_DOUBLE_EQ((chart->curve1->data()->constEnd() - 1)->value, 7.0);
        EXPECT_DOUBLE_EQ((chart->curve2->data()->constEnd() - 1)->value, 2.0);
        chart->draw_graph(); // nothing new
        EXPECT_EQ(points1(), 80);
    }

    // A 100-row ring holding 130 appended samples keeps 100, and the curves drop the 30 that left
    // it. When 250 samples arrive between two ticks the whole ring is replaced, and both curves
    // still match the store key for key.
    TEST_F(SmallRingChart, CurvesDropWhatLeftTheRing)
    {
        add_samples(60);
        chart->draw_graph();
        add_samples(70); // 130 booked, 100 kept
        chart->draw_graph();
        EXPECT_EQ(points1(), 100);
        EXPECT_EQ(curve_keys(chart->curve1), stored_times());
        add_samples(250); // more than a whole ring between two ticks
        chart->draw_graph();
        EXPECT_EQ(curve_keys(chart->curve1), stored_times());
        EXPECT_EQ(curve_keys(chart->curve2), stored_times());
    }

    // An empty store draws no points, keeps the preset x range 3..7 and the default y top of 6,
    // and reports no first point time.
    TEST_F(LiveChartTest, EmptyStoreDrawsNothingAndKeepsRange)
    {
        plot()->xAxis->setRange(3, 7);
        chart->draw_graph();
        EXPECT_EQ(points1(), 0);
        EXPECT_EQ(points2(), 0);
        EXPECT_DOUBLE_EQ(plot()->xAxis->range().lower, 3);
        EXPECT_DOUBLE_EQ(plot()->yAxis->range().upper, 6);
        EXPECT_FALSE(chart->first_point_time().has_value());
    }

    // With 300 samples the window here starts at stored row 100, and the x range pads it by 2% of
    // its span on each side. The values 7.2 V and 1.04 A lift the axis tops from 6 and 1 to 9.2
    // and 1.54, as in the range-rule table, while the voltage axis stays based at 0.
    TEST_F(LiveChartTest, ViewShowsNewestWindowAndAppliesYRules)
    {
        add_samples(300, 7.2, 1.04);
        chart->draw_graph();
        const auto times = stored_times();
        const QCPRange x = plot()->xAxis->range();
        const double span = times.back() - times[100];
        EXPECT_NEAR(x.lower, times[100] - 0.02 * span, 1e-9);
        EXPECT_NEAR(x.upper, times.back() + 0.02 * span, 1e-9);
        ASSERT_TRUE(chart->first_point_time().has_value());
        EXPECT_DOUBLE_EQ(*chart->first_point_time(), times[100]);
        EXPECT_DOUBLE_EQ(plot()->yAxis->range().upper, 9.2);
        EXPECT_NEAR(plot()->yAxis2->range().upper, 1.54, 1e-9);
        EXPECT_DOUBLE_EQ(plot()->yAxis->range().lower, 0);
    }

    // The rate source is fixed at 49.96 so that the label reads 50.0Hz. Pausing renames the button
    // and disables both quantity combos. While paused, a tick rewrites the rate label but adds no
    // points and keeps the x range, and the store still counts all 60 samples. After resuming, the
    // next tick catches up all 40 held samples.
    TEST_F(LiveChartTest, PauseKeepsCurvesStillWhileStoreFills)
    {
        chart->set_rate_source([] { return 49.96; });
        add_samples(20);
        chart->draw_graph();
        const QCPRange before = plot()->xAxis->range();
        chart->handle_keep_clicked();
        EXPECT_EQ(ui.btnGraphKeep->text(), QStringLiteral("继续"));
        EXPECT_FALSE(ui.comboGraph1Data->isEnabled());
        EXPECT_FALSE(ui.comboGraph2Data->isEnabled());

        // Clearing the label first proves that the paused tick wrote it again.
        ui.labelFps->clear();
        add_samples(40);
        chart->draw_graph();
        EXPECT_EQ(points1(), 20);
        EXPECT_DOUBLE_EQ(plot()->xAxis->range().upper, before.upper);
        EXPECT_EQ(ui.labelFps->text(), QStringLiteral("50.0Hz"));
        EXPECT_EQ(live.update_count(), 60);

        chart->handle_keep_clicked();
        EXPECT_EQ(ui.btnGraphKeep->text(), QStringLiteral("暂停"));
        EXPECT_TRUE(ui.comboGraph1Data->isEnabled());
        chart->draw_graph();
        EXPECT_EQ(points1(), 60);
    }

    // Drag is on as built and stays on while paused. Running with auto scale removes drag and
    // zoom. Switching to manual brings drag back while running, and switching back to auto leaves
    // the drag orientation horizontal.
    TEST_F(LiveChartTest, MouseRuleOffersPanOnlyWhenViewIsNotDriven)
    {
        EXPECT_TRUE(plot()->interactions().testFlag(QCP::iRangeDrag)); // as built
        chart->handle_keep_clicked();
        EXPECT_TRUE(plot()->interactions().testFlag(QCP::iRangeDrag));
        chart->handle_keep_clicked();
        EXPECT_FALSE(plot()->interactions().testFlag(QCP::iRangeDrag));
        EXPECT_FALSE(plot()->interactions().testFlag(QCP::iRangeZoom));
        chart->handle_auto_scale_clicked();
        EXPECT_EQ(ui.btnGraphAutoScale->text(), QStringLiteral("手动"));
        EXPECT_FALSE(chart->graph_auto_scale_flag());
        EXPECT_TRUE(plot()->interactions().testFlag(QCP::iRangeDrag));
        chart->handle_auto_scale_clicked();
        EXPECT_EQ(ui.btnGraphAutoScale->text(), QStringLiteral("适应"));
        EXPECT_EQ(plot()->axisRect()->rangeDrag(), Qt::Horizontal);
    }

    // Index 8 (None) on the first combo hides the form's graph slot and the plot inside it, but
    // not the strip's frame. Voltage brings both back and labels the left axis. On the second
    // combo, None hides the right axis, and the next tick empties curve2 while curve1 keeps its 20
    // points. Index 3 brings the right axis back as core temperature.
    TEST_F(LiveChartTest, NoneHidesItsQuantity)
    {
        add_samples(20);
        // The plot fills the form's place for it, and "无" hides that place with it.
        ASSERT_EQ(plot()->parentWidget(), ui.widgetGraph1);
        EXPECT_EQ(ui.widgetGraph1->host_layout()->indexOf(plot()), 0);
        ui.comboGraph1Data->setCurrentIndex(8);
        EXPECT_TRUE(ui.widgetGraph1->isHidden());
        EXPECT_FALSE(plot()->isVisible());
        EXPECT_FALSE(strip()->thumbnail_frame->isHidden());
        ui.comboGraph1Data->setCurrentIndex(0);
        EXPECT_FALSE(ui.widgetGraph1->isHidden());
        EXPECT_TRUE(plot()->isVisible());
        EXPECT_EQ(plot()->yAxis->label(), QStringLiteral("电压 (V)"));

        chart->draw_graph();
        EXPECT_EQ(points2(), 20);
        ui.comboGraph2Data->setCurrentIndex(8);
        EXPECT_FALSE(plot()->yAxis2->visible());
        chart->draw_graph();
        EXPECT_EQ(points2(), 0);
        EXPECT_EQ(points1(), 20);
        ui.comboGraph2Data->setCurrentIndex(3);
        EXPECT_TRUE(plot()->yAxis2->visible());
        EXPECT_EQ(plot()->yAxis2->label(), QStringLiteral("核心温度 (°C)"));
    }

    // Index 2 is power. With no draw timer the change does not redraw, so curve1 still ends at
    // 5.0. With a running timer set, a change redraws at once: 5 V × 1 A is plotted, the axis is
    // relabelled, and the range rule sets the top to 10. Going through index 0 first makes index 2
    // a real change.
    TEST_F(LiveChartTest, QuantityChangeRedrawsAtOnceOnlyWhileTimerRuns)
    {
        add_samples(20, 5.0, 1.0);
        chart->draw_graph();
        ui.comboGraph1Data->setCurrentIndex(2); // timer not running: no redraw
        EXPECT_DOUBLE_EQ((chart->curve1->data()->constEnd() - 1)->value, 5.0);

        QTimer timer;
        timer.start(100000);
        chart->set_draw_timer(&timer);
        ui.comboGraph1Data->setCurrentIndex(0);
        ui.comboGraph1Data->setCurrentIndex(2); // power: 5 W on a fresh range
        EXPECT_DOUBLE_EQ((chart->curve1->data()->constEnd() - 1)->value, 5.0 * 1.0);
        EXPECT_EQ(plot()->yAxis->label(), QStringLiteral("功率 (W)"));
        EXPECT_DOUBLE_EQ(plot()->yAxis->range().upper, 10);
        EXPECT_EQ(points1(), 20);
    }

    // Each row gets the temperature set {0, 0, 0, 0, 61}; the curve for index 7 reads 61, so the
    // fifth value is the coil temperature. From a preset top of 50 the axis rises to 81, as in
    // TemperatureRiseApplied.
    TEST_F(LiveChartTest, TemperatureCurveReadsItsRing)
    {
        add_samples(5);
        for (std::uint64_t k = 0; k < live.samples_appended(); ++k)
            live.write_temperatures(k, { 0, 0, 0, 0, 61.0 });
        ui.comboGraph1Data->setCurrentIndex(7);
        plot()->yAxis->setRange(0, 50);
        chart->draw_graph();
        EXPECT_DOUBLE_EQ(chart->curve1->data()->constBegin()->value, 61.0);
        EXPECT_DOUBLE_EQ(plot()->yAxis->range().upper, 81);
    }

    // Answering no gives exactly one prompt, flagged as a question, with that title and text. The
    // store count and the curve both stay at 30.
    TEST_F(LiveChartTest, ClearDeclinedKeepsEverything)
    {
        add_samples(30);
        chart->draw_graph();
        prompts.answer_custom(CustomAnswer::no());
        chart->handle_clear_clicked();
        ASSERT_EQ(prompts.shown().size(), 1u);
        EXPECT_EQ(prompts.shown()[0].title, QStringLiteral("警告"));
        EXPECT_EQ(prompts.shown()[0].text, QStringLiteral("确定要清空数据缓冲区吗？"));
        EXPECT_TRUE(prompts.shown()[0].custom.question);
        EXPECT_EQ(live.update_count(), 30);
        EXPECT_EQ(points1(), 30);
    }

    // Answering yes empties the store, both main curves, both strip curves and the crosshair, but
    // the accumulated energy survives. The new start and last times come from host.clock, 42.0.
    // Samples stamped 42.02 and 42.04 are stored from key 0.0. The new row 1 reads core
    // temperature 0, although row 29 held 45 before the clear.
    TEST_F(LiveChartTest, ClearAcceptedEmptiesStoreAndEveryCurve)
    {
        add_samples(30);
        ASSERT_TRUE(live.write_temperatures(29, { 45.0, 0, 0, 0, 0 }));
        const double energy = peek(live).energy;
        chart->draw_graph();
        chart->onMouseMoved(plot()->axisRect()->center());
        ASSERT_TRUE(chart->crosshair_label->visible());
        prompts.answer_custom(CustomAnswer::yes());
        host.clock = [] { return 42.0; }; // the host's clock, not a global one, sets the origin
        chart->handle_clear_clicked();

        const RealtimeData::State cleared = peek(live);
        EXPECT_EQ(cleared.update_count(), 0);
        EXPECT_EQ(cleared.start_time, 42.0);
        EXPECT_EQ(cleared.last_time, 42.0);
        EXPECT_DOUBLE_EQ(cleared.energy, energy);
        EXPECT_EQ(points1(), 0);
        EXPECT_EQ(points2(), 0);
        EXPECT_EQ(strip()->thumbnail_curve_voltage->data()->size(), 0);
        EXPECT_EQ(strip()->thumbnail_curve_current->data()->size(), 0);
        EXPECT_FALSE(chart->crosshair_v->visible());
        EXPECT_FALSE(chart->crosshair_label->visible());
        EXPECT_FALSE(chart->first_point_time().has_value());

        // The next samples start again at 0, temperatures included.
        add_sample(live, 5, 1, 42.02);
        add_sample(live, 5, 1, 42.04);
        chart->draw_graph();
        EXPECT_EQ(points1(), 2);
        EXPECT_DOUBLE_EQ(chart->curve1->data()->constBegin()->key, 0.0);
        EXPECT_DOUBLE_EQ(peek(live).rings.at(SampleRings::CoreTemp, 1), 0.0);
    }

    // This path records no prompt at all and still empties the store.
    TEST_F(LiveChartTest, ClearWithoutQuestionAsksNothing)
    {
        add_samples(10);
        chart->clear_without_question();
        EXPECT_TRUE(prompts.shown().empty());
        EXPECT_EQ(live.update_count(), 0);
    }

    // Samples are stamped 0.1 to 10.0, and the voltage rises by 0.01 per sample. Replotting first
    // makes coordToPixel map key 4.0 with the current layout.
    TEST_F(LiveChartTest, CrosshairReadsNearestSample)
    {
        for (int k = 1; k <= 100; ++k)
            add_sample(live, 5.0 + k * 0.01, 1.0, k * 0.1);
        chart->draw_graph();
        plot()->replot();
        const QPointF at(plot()->xAxis->coordToPixel(4.0), plot()->axisRect()->center().y());
        chart->onMouseMoved(at);
        EXPECT_TRUE(chart->crosshair_v->visible());
        ASSERT_TRUE(chart->crosshair_label->visible());
        const QString text = chart->crosshair_label->text();
        // Stored time 4.0 is the sample stamped 4.1: k = 41.
        EXPECT_TRUE(text.contains(QStringLiteral("电压: 5.410V"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("电流: 1.000A")));
        EXPECT_TRUE(text.contains(QStringLiteral("功率: 5.410W")));
        EXPECT_TRUE(text.startsWith(QStringLiteral("时间: ")));
        EXPECT_NEAR(chart->crosshair_v->point1->coords().x(), 4.0, 0.05);

        // A point outside the axis rect hides both the line and the label. A Leave event on the
        // plot does the same after a move inside it.
        chart->onMouseMoved(QPointF(-10, -10)); // outside the plot area
        EXPECT_FALSE(chart->crosshair_v->visible());
        EXPECT_FALSE(chart->crosshair_label->visible());

        chart->onMouseMoved(at);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(plot(), &leave);
        EXPECT_FALSE(chart->crosshair_v->visible());
        EXPECT_FALSE(chart->crosshair_label->visible());
    }

    // With no samples the vertical line still follows the mouse, but the label stays hidden and
    // the lookup returns nothing.
    TEST_F(LiveChartTest, CrosshairOnEmptyStoreShowsLineOnly)
    {
        chart->onMouseMoved(plot()->axisRect()->center());
        EXPECT_TRUE(chart->crosshair_v->visible());
        EXPECT_FALSE(chart->crosshair_label->visible());
        EXPECT_FALSE(chart->getDataAtPosition(1.0).has_value());
    }

    // x = 0.5 lies halfway between stored times 0 and 1, and the lookup returns the earlier row:
    // voltage 1.0, time 0.0.
    TEST_F(LiveChartTest, LookupGivesEarlierSampleOnTie)
    {
        add_sample(live, 1.0, 0.1, 1.0); // stored at 0
        add_sample(live, 2.0, 0.2, 2.0); // stored at 1
        add_sample(live, 3.0, 0.3, 3.0); // stored at 2
        const auto r = chart->getDataAtPosition(0.5);
        ASSERT_TRUE(r.has_value());
        EXPECT_DOUBLE_EQ(r->voltage, 1.0);
        EXPECT_DOUBLE_EQ(r->time, 0.0);
    }

    // After update_pen, curve1 and the left axis keep 0x34C759, and curve2 and the right axis keep
    // 0x007AFF, with curve2 at width 2.
    TEST_F(LiveChartTest, UpdatePenKeepsFixedColours)
    {
        chart->update_pen();
        EXPECT_EQ(chart->curve1->pen().color(), QColor(0x34, 0xC7, 0x59));
        EXPECT_EQ(chart->curve2->pen().color(), QColor(0x00, 0x7A, 0xFF));
        EXPECT_EQ(chart->curve2->pen().widthF(), 2.0);
        EXPECT_EQ(plot()->yAxis->tickLabelColor(), QColor(0x34, 0xC7, 0x59));
        EXPECT_EQ(plot()->yAxis2->basePen().color(), QColor(0x00, 0x7A, 0xFF));
    }

    // The tick labels exist only after a replot. At least one of them carries the ★ prefix, which
    // marks the window's first point.
    TEST_F(LiveChartTest, TimeAxisStarsFirstPointOfWindow)
    {
        add_samples(300);
        chart->draw_graph();
        plot()->replot();
        const QVector<double> ticks = plot()->xAxis->tickVector();
        const QVector<QString> labels = plot()->xAxis->tickVectorLabels();
        ASSERT_FALSE(ticks.isEmpty());
        int starred = 0;
        for (const QString& l : labels)
            starred += l.startsWith(QStringLiteral("★")) ? 1 : 0;
        EXPECT_GE(starred, 1);
        EXPECT_TRUE(plot()->xAxis->visible());
    }

} // namespace
} // namespace kvt::test
