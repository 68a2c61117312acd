#include "time_axis.h"

#include <QDateTime>
#include <QFontMetricsF>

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

    INSTANTIATE_TEST_SUITE_P(Chart, TimeAxisTicks,
        ::testing::Values(
            // The midpoint would name second 0 again.
            TickCase { "OneSecondNamesEachSecondOnce", 0, 1, 800, std::nullopt, { 0, 1 },
                { "00:00", "00:01" } },
            TickCase { "ThreeTicksOnANarrowAxis", 0, 20, 150, std::nullopt, { 0, 10, 20 },
                { "00:00", "00:10", "00:20" } },
            TickCase { "TieTakesSmallerThenTooMany", 0, 600, 500, std::nullopt,
                { 0, 90, 180, 270, 360, 450, 540, 600 }, {} },
            // The range's start would overlap the star a few pixels away: the star stays.
            TickCase { "FirstPointStarred", 12.30, 28.30, 500, 12.38,
                { 12.38, 14.30, 16.30, 18.30, 20.30, 22.30, 24.30 },
                { "★00:12", "00:14", "00:16", "00:18", "00:20", "00:22", "00:24" } },
            TickCase { "FirstPointOutsideIgnored", 0, 100, 500, 500.0,
                { 0, 15, 30, 45, 60, 75, 90, 100 }, {} },
            TickCase { "UnknownWidthFiveTicks", 0, 100, 0, std::nullopt, { 0, 20, 40, 60, 80 },
                { "00:00", "00:20", "00:40", "01:00", "01:20" } },
            // Three positions 33 px apart cannot all carry a label.
            TickCase { "NarrowAxisDropsWhatWouldOverlap", 0, 30, 100, std::nullopt, { 10 }, {} },
            TickCase { "HoursShown", 3600, 7200, 200, std::nullopt, { 4500, 6300 },
                { "01:15:00", "01:45:00" } },
            TickCase { "HoursShownWide", 3600, 7200, 400, std::nullopt,
                { 3600, 4200, 4800, 5400, 6000, 6600, 7200 }, {} },
            // 400 points at 2,190 frames/s: one label for the one second in view.
            TickCase { "SpanBelowOneSecondNamesItsSecondOnce", 7.9964, 8.1836, 1200, 8.0, { 8.0 },
                { "★00:08" } },
            TickCase { "SpanBelowOneSecondAcrossASecond", 7.5, 8.3, 1200, std::nullopt,
                { 7.5, 8.3 }, { "00:07", "00:08" } }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST(TimeAxisTicksFailure, RangeThatCannotBeLaidOutGivesNone)
    {
        EXPECT_FALSE(time_axis_ticks(5, 1, 500, std::nullopt).has_value());
        EXPECT_FALSE(
            time_axis_ticks(0, std::numeric_limits<double>::infinity(), 500, std::nullopt));
    }

    TEST(ElapsedLabel, DropsFractionAndShowsHoursFromOneHour)
    {
        EXPECT_EQ(elapsed_label(3725.4), QStringLiteral("01:02:05"));
        EXPECT_EQ(elapsed_label(59.9), QStringLiteral("00:59"));
        EXPECT_EQ(elapsed_label(0), QStringLiteral("00:00"));
        EXPECT_EQ(elapsed_label(-5.5), QStringLiteral("-00:05"));
        EXPECT_EQ(elapsed_label(-0.3), QStringLiteral("00:00"));
    }

    TEST(OverviewTicks, FollowTheStripRuleOverTheWholeStrip)
    {
        struct Case
        {
            double first;
            double last;
            double width;
            std::optional<double> fp;
            std::vector<double> expected;
        };

        const std::vector<Case> cases = {
            // The end would touch the label at 90: left out.
            { 0, 100, 400, std::nullopt, { 0, 30, 60, 90 } },
            { 0, 100, 0, std::nullopt, { 0, 30, 60, 90 } }, // unknown width counts as 400
            // Positions all along the strip; the star would touch the label at 40.
            { 0, 100, 900, 42.0, { 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 } },
            { 0, 1000, 250, std::nullopt, { 0, 600, 1000 } }, // interval moved up to 600
            // A 16-minute strip: a label every minute, not only the first five.
            { 0, 960, 1200, std::nullopt,
                { 0, 60, 120, 180, 240, 300, 360, 420, 480, 540, 600, 660, 720, 780, 840, 900,
                    960 } },
            // Ten hours on a narrow strip: whole hours beyond the list's last interval.
            { 0, 36000, 300, std::nullopt, { 0, 10800, 21600, 32400 } },
            { 5, 5, 400, std::nullopt, {} },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.first << ".." << c.last << " w=" << c.width);
            std::vector<double> positions;
            for (const AxisTick& t : overview_ticks(c.first, c.last, c.width, c.fp))
                positions.push_back(t.position);
            EXPECT_EQ(positions, c.expected);
        }
    }

    // After a reconnect the strip is a few seconds long and the main chart's window (200
    // samples, two seconds at 100 Hz) starts a fraction of a second past a grid position or
    // just before the strip's end: one label per second named.
    TEST(OverviewTicks, NameEachSecondOnceAfterAReconnect)
    {
        struct Case
        {
            double last;
            double star;
            std::vector<const char*> labels;
        };

        const std::vector<Case> cases = {
            { 7.5, 5.5, { "00:00", "00:05", "00:07" } },
            { 12.0, 10.4, { "00:00", "00:05", "00:10", "00:12" } },
            { 7.9, 7.2, { "00:00", "00:05", "★00:07" } },
            { 9.0, 6.5, { "00:00", "00:05", "★00:06", "00:09" } },
            { 3.0, 1.02, { "00:00", "★00:01", "00:03" } },
        };
        const LabelWidth measure = label_width_in(QFont(QStringLiteral("Arial"), 8));
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "0.." << c.last << " star " << c.star);
            std::vector<std::string> labels;
            for (const AxisTick& t : overview_ticks(0, c.last, 1000, c.star, measure))
                labels.push_back(t.label.toStdString());
            EXPECT_EQ(labels, std::vector<std::string>(c.labels.begin(), c.labels.end()));
        }
    }

    /// Fails when two labels, drawn centred on their positions in `font`, come closer than the
    /// gap, or (`distinct`) when two read the same.
    void expect_readable(const std::vector<AxisTick>& ticks, double x0, double x1, double width,
        const QFont& font, bool distinct)
    {
        const QFontMetricsF metrics(font);
        const double px_per_s = width / (x1 - x0);
        for (size_t k = 1; k < ticks.size(); ++k) {
            const AxisTick& a = ticks[k - 1];
            const AxisTick& b = ticks[k];
            const double room =
                (metrics.horizontalAdvance(a.label) + metrics.horizontalAdvance(b.label)) / 2;
            EXPECT_GE((b.position - a.position) * px_per_s, room)
                << a.label.toStdString() << " and " << b.label.toStdString();
            if (distinct) {
                EXPECT_NE(QString(a.label).remove(QStringLiteral("★")),
                    QString(b.label).remove(QStringLiteral("★")));
            }
        }
    }

    // The chart's window of newest samples at every span a tester gives (200 samples at
    // 2,190 frames/s up to ten hours of a slow rate), on every axis width from a small window
    // to a wide screen, with the star on the window's first sample as the draw tick sets it.
    TEST(TimeAxisLabels, NeverOverlapAtAnySpanAndWidth)
    {
        const QFont font(QStringLiteral("Arial"), 8);
        const LabelWidth measure = label_width_in(font);
        const double spans[] = { 0.05, 0.09, 0.18, 0.5, 0.99, 1.0, 1.7, 5, 20, 60, 200, 600, 1800,
            3600, 4 * 3600.0, 10 * 3600.0 };
        const double widths[] = { 300, 450, 640, 800, 1000, 1280, 1600, 2000 };
        for (double span : spans) {
            for (double width : widths) {
                for (double first : { 0.0, 8.0, 3599.3 }) {
                    SCOPED_TRACE(::testing::Message()
                        << "span " << span << " width " << width << " first " << first);
                    const double pad = span * 0.02; // the chart's margin around its window
                    const double x0 = first - pad;
                    const double x1 = first + span + pad;
                    const auto ticks = time_axis_ticks(x0, x1, width, first, measure);
                    ASSERT_TRUE(ticks.has_value());
                    ASSERT_FALSE(ticks->empty());
                    expect_readable(*ticks, x0, x1, width, font, span < 2.0);
                }
            }
        }
    }

    TEST(OverviewLabels, NeverOverlapAndReachTheStripsEnd)
    {
        const QFont font(QStringLiteral("Arial"), 8);
        const LabelWidth measure = label_width_in(font);
        const double spans[] = { 0.5, 3, 20, 90, 960, 3600, 4 * 3600.0, 10 * 3600.0 };
        const double widths[] = { 250, 300, 450, 640, 800, 1000, 1280, 1600, 2000 };
        for (double span : spans) {
            for (double width : widths) {
                SCOPED_TRACE(::testing::Message() << "span " << span << " width " << width);
                const auto ticks = overview_ticks(0, span, width, 0.0, measure);
                ASSERT_FALSE(ticks.empty());
                expect_readable(ticks, 0, span, width, font, span < 5);
                if (span >= 90) {
                    EXPECT_GE(ticks.back().position, 0.7 * span) << "labels cover the strip";
                }
            }
        }
    }

    TEST(TimeOfDayText, AddsSampleOffsetAndTruncatesMilliseconds)
    {
        const qint64 noon = QDateTime(QDate(2024, 3, 1), QTime(12, 0, 0)).toMSecsSinceEpoch();
        EXPECT_EQ(time_of_day_text(noon, 100.0, 90.5), QStringLiteral("11:59:50.500"));
        EXPECT_EQ(time_of_day_text(noon, 100.0, 100.0019), QStringLiteral("12:00:00.001"));
        EXPECT_EQ(time_of_day_text(noon, 100.0, 3700.0), QStringLiteral("13:00:00.000"));
    }

} // namespace
} // namespace kvt::chart

// The axes' cached label widths are those of the font asked for, also after it changed.
TEST(LabelWidths, MeasureInTheFontAskedForAndForgetAnOldFont)
{
    kvt::chart::LabelWidths widths;
    const QString labels[] = { QStringLiteral("00:59"), QStringLiteral("★01:02:05"),
        QStringLiteral("00:59") };
    for (const QFont& font : { QFont(QStringLiteral("Arial"), 8),
             QFont(QStringLiteral("Arial"), 20), QFont(QStringLiteral("Arial"), 8) }) {
        SCOPED_TRACE(font.pointSize());
        const QFontMetricsF metrics(font);
        const kvt::chart::LabelWidth measure = widths.in(font);
        for (const QString& label : labels)
            EXPECT_DOUBLE_EQ(measure(label), metrics.horizontalAdvance(label));
    }
}
