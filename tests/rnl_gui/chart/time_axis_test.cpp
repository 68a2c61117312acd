/*
 * Tests the chart's time-axis helpers. time_axis_ticks lays out tick positions and labels for a
 * visible range at a pixel width, with an optional first point that gets a star, and gives none
 * for a range it cannot lay out. elapsed_label formats seconds, overview_tick_positions places the
 * overview strip's ticks, and time_of_day_text turns a sample time into a clock time. The tick
 * table is parameterised, with test names taken from the cases.
 */
#include "time_axis.h"

#include <QDateTime>

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kvt::chart {
namespace {

    struct TickCase
    {
        const char* name;
        double x0;
        double x1;
        double width;
        std::optional<double> first_point;
        std::vector<double> positions;
        // An empty label list leaves the labels unchecked for that case.
        std::vector<const char*> labels; // empty: not checked
    };

    class TimeAxisTicks : public ::testing::TestWithParam<TickCase>
    {
    };

    TEST_P(TimeAxisTicks, LaysOutPositionsAndLabels)
    {
        const TickCase& c = GetParam();
        const auto ticks = time_axis_ticks(c.x0, c.x1, c.width, c.first_point);
        ASSERT_TRUE(ticks.has_value());
        ASSERT_EQ(ticks->size(), c.positions.size());
        for (size_t k = 0; k < c.positions.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "tick " << k);
            EXPECT_NEAR((*ticks)[k].position, c.positions[k], 1e-9);
            if (!c.labels.empty()) {
                EXPECT_EQ((*ticks)[k].label, QString::fromUtf8(c.labels[k]));
            }
        }
    }

    // In the starred case the first point 12.38 is inserted after the range start, and both get
    // the star. Ticks then fall every 2 s from 12.30, and labels drop the fraction. A first point
    // at 500 lies outside 0..100 and adds nothing. At unknown width (0) there are five ticks 20
    // apart, and the range end gets no tick of its own. From 3600 on, labels include hours.
    INSTANTIATE_TEST_SUITE_P(Chart, TimeAxisTicks,
        ::testing::Values(TickCase { "OneSecondGetsMidpoint", 0, 1, 800, std::nullopt,
                              { 0, 0.5, 1 }, { "00:00", "00:00", "00:01" } },
            TickCase { "TieTakesSmallerThenTooMany", 0, 600, 500, std::nullopt,
                { 0, 90, 180, 270, 360, 450, 540, 600 }, {} },
            TickCase { "FirstPointStarred", 12.30, 28.30, 500, 12.38,
                { 12.30, 12.38, 14.30, 16.30, 18.30, 20.30, 22.30, 24.30 },
                { "★00:12", "★00:12", "00:14", "00:16", "00:18", "00:20", "00:22", "00:24" } },
            TickCase { "FirstPointOutsideIgnored", 0, 100, 500, 500.0,
                { 0, 15, 30, 45, 60, 75, 90, 100 }, {} },
            TickCase { "UnknownWidthFiveTicks", 0, 100, 0, std::nullopt, { 0, 20, 40, 60, 80 },
                { "00:00", "00:20", "00:40", "01:00", "01:20" } },
            TickCase { "NarrowAxisThreeTicks", 0, 30, 100, std::nullopt, { 0, 10, 20 }, {} },
            TickCase { "HoursShown", 3600, 7200, 200, std::nullopt, { 3600, 4500, 5400, 6300 },
                { "01:00:00", "01:15:00", "01:30:00", "01:45:00" } }),
        [](const auto& info) { return std::string(info.param.name); });

    // A reversed range (5 to 1) and an infinite end both give nullopt.
    TEST(TimeAxisTicksFailure, RangeThatCannotBeLaidOutGivesNone)
    {
        EXPECT_FALSE(time_axis_ticks(5, 1, 500, std::nullopt).has_value());
        EXPECT_FALSE(
            time_axis_ticks(0, std::numeric_limits<double>::infinity(), 500, std::nullopt));
    }

    // Fractions are truncated toward zero. 3725.4 s is 1 h 2 min 5 s, so it shows hours. -5.5
    // gives -00:05, and -0.3 rounds to zero and loses its sign.
    TEST(ElapsedLabel, DropsFractionAndShowsHoursFromOneHour)
    {
        EXPECT_EQ(elapsed_label(3725.4), QStringLiteral("01:02:05"));
        EXPECT_EQ(elapsed_label(59.9), QStringLiteral("00:59"));
        EXPECT_EQ(elapsed_label(0), QStringLiteral("00:00"));
        EXPECT_EQ(elapsed_label(-5.5), QStringLiteral("-00:05"));
        EXPECT_EQ(elapsed_label(-0.3), QStringLiteral("00:00"));
    }

    TEST(OverviewTickPositions, FollowsTheStripRule)
    {
        struct Case
        {
            double first;
            double last;
            double width;
            std::optional<double> fp;
            std::vector<double> expected;
        };

        // With 1000 s at 250 px the interval grows to 600, giving only 0, 600 and 1000. An empty
        // range gives no positions.
        const std::vector<Case> cases = {
            { 0, 100, 400, std::nullopt, { 0, 30, 60, 90, 100 } },
            { 0, 100, 0, std::nullopt, { 0, 30, 60, 90, 100 } }, // unknown width counts as 400
            { 0, 100, 900, 42.0, { 0, 10, 20, 30, 42 } }, // at most five positions
            { 0, 1000, 250, std::nullopt, { 0, 600, 1000 } }, // interval moved up to 600
            { 5, 5, 400, std::nullopt, {} },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last << " w=" << c.width);
            EXPECT_EQ(overview_tick_positions(c.first, c.last, c.width, c.fp), c.expected);
        }
    }

    TEST(TimeOfDayText, AddsSampleOffsetAndTruncatesMilliseconds)
    {
        // QDateTime here uses local time, and so does the expected text, so the result does not
        // depend on the time zone.
        const qint64 noon = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0)).toMSecsSinceEpoch();
        // The second argument is subtracted from the sample time: 90.5 − 100 = −9.5 s before noon.
        // At 100.0019 the extra 1.9 ms truncates to .001.
        EXPECT_EQ(time_of_day_text(noon, 100.0, 90.5), QStringLiteral("11:59:50.500"));
        EXPECT_EQ(time_of_day_text(noon, 100.0, 100.0019), QStringLiteral("12:00:00.001"));
        EXPECT_EQ(time_of_day_text(noon, 100.0, 3700.0), QStringLiteral("13:00:00.000"));
    }

} // namespace
} // namespace kvt::chart
