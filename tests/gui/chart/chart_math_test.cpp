/*
 * Unit-tests the chart math with no widgets: the y-axis range rule, the mapping from combo index
 * to quantity and sample column, the x-window margin and widening, and the nearest-sample lookup
 * over a ring of samples. The range rule is table-driven, one named row per case, so a failing row
 * reports its own name as the test suffix. The nearest-sample tests fill a small SampleRings
 * through one helper and check which row index comes back, before and after the ring overflows.
 * Each function is called directly, and its returned values are compared with worked numbers.
 */
#include "chart_math.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kvt::chart {
namespace {

    // One row of the range-rule table: the axis side, the quantity shown, window_max (none in the
    // no-data row) and the axis's current top. An empty target means the rule must leave the range
    // alone; major and minor are then zeros and are not checked.
    struct YRuleCase
    {
        const char* name;
        Side side;
        Quantity quantity;
        std::optional<double> window_max;
        double top;
        std::optional<double> target; // none: the range stays
        double major;
        double minor;
    };

    class YRangeRule : public ::testing::TestWithParam<YRuleCase>
    {
    };

    TEST_P(YRangeRule, AppliesOrHolds)
    {
        const YRuleCase& c = GetParam();
        // The first assertion checks only that a change is present exactly when one is expected,
        // so a held row never dereferences change.
        const auto change = y_range_rule(c.side, c.quantity, c.window_max, c.top);
        ASSERT_EQ(change.has_value(), c.target.has_value());
        // Held rows end here, which is why their zero major and minor never matter.
        if (!change)
            return;
        EXPECT_DOUBLE_EQ(change->target, *c.target);
        EXPECT_DOUBLE_EQ(change->major, c.major);
        EXPECT_DOUBLE_EQ(change->minor, c.minor);
    }

    constexpr auto L = Side::Left;
    constexpr auto R = Side::Right;
    constexpr auto none = std::nullopt;

    // The rows run in pairs of the top before and after. VoltageRiseApplied goes from top 6 with a
    // maximum of 7.2 to 9.2, ticks 2 and 1. From 9.2, a maximum of 7.5 holds, while a maximum of 3
    // drops the top to 6. Current does the same: 1.04 from 1 gives 1.54, 0.9 from 1.54 holds, and
    // 0.3 gives 1. Voltage and current have a rule only on their own side, but power and
    // temperatures apply on either side. A zero voltage maximum gives no rule.
    INSTANTIATE_TEST_SUITE_P(Chart, YRangeRule,
        ::testing::Values(
            YRuleCase { "VoltageWithinSixHeld", L, Quantity::Voltage, 5.5, 6, none, 0, 0 },
            YRuleCase { "VoltageRiseApplied", L, Quantity::Voltage, 7.2, 6, 9.2, 2, 1 },
            YRuleCase { "VoltageMidSpacing", L, Quantity::Voltage, 12, 6, 14, 5, 2.5 },
            YRuleCase { "VoltageCappedAtThirty", L, Quantity::Voltage, 35, 6, 30, 10, 5 },
            YRuleCase { "VoltageSmallChangeHeld", L, Quantity::Voltage, 7.5, 9.2, none, 0, 0 },
            YRuleCase { "VoltageFallApplied", L, Quantity::Voltage, 3, 9.2, 6, 2, 1 },
            YRuleCase { "VoltageZeroNoRule", L, Quantity::Voltage, 0.0, 9.2, none, 0, 0 },
            YRuleCase { "NoDataNoRule", L, Quantity::Voltage, none, 0, none, 0, 0 },
            YRuleCase { "CurrentRiseApplied", R, Quantity::Current, 1.04, 1, 1.54, 1, 0.5 },
            YRuleCase { "CurrentSmallFallHeld", R, Quantity::Current, 0.9, 1.54, none, 0, 0 },
            YRuleCase { "CurrentLargeFallApplied", R, Quantity::Current, 0.3, 1.54, 1, 0.5, 0.25 },
            YRuleCase { "CurrentSmallRiseHeld", R, Quantity::Current, 0.4, 1, none, 0, 0 },
            YRuleCase { "CurrentHighSpacing", R, Quantity::Current, 4.5, 1, 5.5, 2, 1 },
            YRuleCase { "CurrentTopSpacing", R, Quantity::Current, 12, 1, 13, 5, 2.5 },
            YRuleCase { "PowerSmall", L, Quantity::Power, 0.8, 6, 2, 1, 0.5 },
            YRuleCase { "PowerSixty", L, Quantity::Power, 60, 6, 80, 25, 12.5 },
            YRuleCase { "PowerCapped", L, Quantity::Power, 190, 80, 200, 25, 12.5 },
            YRuleCase { "PowerFive", L, Quantity::Power, 4, 2, 10, 5, 2.5 },
            YRuleCase { "PowerForty", L, Quantity::Power, 35, 20, 45, 10, 5 },
            YRuleCase { "PowerHeldWithinOne", L, Quantity::Power, 35.5, 45, none, 0, 0 },
            YRuleCase { "PowerRightAsLeft", R, Quantity::Power, 60, 1, 80, 25, 12.5 },
            YRuleCase { "TemperatureLow", L, Quantity::CoreTemp, 29, 6, 50, 10, 5 },
            YRuleCase { "TemperatureHeldWithinFive", L, Quantity::CoilTemp, 61, 80, none, 0, 0 },
            YRuleCase { "TemperatureRiseApplied", L, Quantity::CoilTemp, 61, 50, 81, 20, 10 },
            YRuleCase { "TemperatureAnyValue", R, Quantity::BridgeTemp, -5, 1, 50, 10, 5 },
            YRuleCase { "TemperatureCapped", R, Quantity::EloadTemp, 140, 50, 150, 25, 12.5 },
            YRuleCase { "LeftCurrentNoRule", L, Quantity::Current, 2, 6, none, 0, 0 },
            YRuleCase { "RightVoltageNoRule", R, Quantity::Voltage, 7, 1, none, 0, 0 }),
        [](const auto& info) { return std::string(info.param.name); });

    // Combo indices 0 to 8 map onto quantities, with 8 being None; 9 and -1 give nullopt.
    // ExtProbeTemp reads its own ring column, and None maps to column -1.
    TEST(ChartQuantities, ComboIndexSelectsQuantityAndColumn)
    {
        EXPECT_EQ(quantity_at(0), Quantity::Voltage);
        EXPECT_EQ(quantity_at(1), Quantity::Current);
        EXPECT_EQ(quantity_at(7), Quantity::CoilTemp);
        EXPECT_EQ(quantity_at(8), Quantity::None);
        EXPECT_EQ(quantity_at(9), std::nullopt);
        EXPECT_EQ(quantity_at(-1), std::nullopt);
        EXPECT_EQ(quantity_info(Quantity::ExtProbeTemp).column, SampleRings::ExtProbeTemp);
        EXPECT_EQ(quantity_info(Quantity::None).column, -1);
    }

    // For times 10..14, window_x_range gives a width of 4 × 1.04 that contains both ends. A single
    // time, 3..3, is widened to 2.5..3.5. collapsed_range turns {0, 6} into −3..3.
    TEST(ChartRanges, WindowGetsMarginAndSingleTimeIsWidened)
    {
        const Range r = window_x_range(10, 14);
        EXPECT_LT(r.lower, 10);
        EXPECT_GT(r.upper, 14);
        EXPECT_NEAR(r.upper - r.lower, 4 * 1.04, 1e-9);
        const Range one = window_x_range(3, 3);
        EXPECT_DOUBLE_EQ(one.lower, 2.5);
        EXPECT_DOUBLE_EQ(one.upper, 3.5);
        const Range collapsed = collapsed_range({ 0, 6 });
        EXPECT_DOUBLE_EQ(collapsed.lower, -3);
        EXPECT_DOUBLE_EQ(collapsed.upper, 3);
    }

    // This fixture uses an 8-row SampleRings. fill appends one row per time and stores the row
    // index k as the voltage, so a found row shows which append it came from.
    class NearestSample : public ::testing::Test
    {
    protected:
        void fill(const std::vector<double>& times)
        {
            for (size_t k = 0; k < times.size(); ++k)
                rings.append(static_cast<double>(k), 0, 0, 0, times[k]);
        }

        SampleRings rings { 8 };
    };

    // With no rows stored, nearest_sample returns -1 instead of a row index.
    TEST_F(NearestSample, EmptyStoreGivesNone)
    {
        EXPECT_EQ(nearest_sample(rings, 1.0), -1);
    }

    // The times hold a run of three 1.0 values and a gap from 2.0 to 4.0. The cases therefore hit
    // both kinds of tie: equal distance to two times, and a repeated time.
    TEST_F(NearestSample, PicksNearestAndEarliestOnTie)
    {
        fill({ 0.0, 1.0, 1.0, 1.0, 2.0, 4.0 });

        struct Case
        {
            double x;
            int row;
        };

        // At x = 0.5, halfway between 0 and 1, the result is row 0. At x = 3.0, halfway between
        // 2.0 and 4.0, it is row 4 (time 2.0), the earlier one. At x = 0.6 it is row 1, the first
        // row stamped 1.0. Values outside the stored span give the first or last row.
        const std::vector<Case> cases = {
            { -5.0, 0 }, // before the first
            { 0.4, 0 }, { 0.5, 0 }, // halfway between 0 and 1: the earlier
            { 0.6, 1 }, // nearest is time 1.0: its first row
            { 1.0, 1 }, { 1.6, 4 }, { 3.0, 4 }, // tie between 2.0 and 4.0
            { 9.0, 5 }, // after the last
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "x=" << c.x);
            EXPECT_EQ(nearest_sample(rings, c.x), c.row);
        }
    }

    TEST_F(NearestSample, FollowsTheRingAfterOverflow)
    {
        // Eleven appends into 8 rows keep only times 3..10. Row 0 is the oldest kept row, so x = 0
        // gives row 0. Reading at() with the returned row gives time 6.0 and voltage 6.0, the
        // sixth append's values.
        fill({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }); // length 8: rows hold times 3..10
        EXPECT_EQ(nearest_sample(rings, 0.0), 0);
        EXPECT_DOUBLE_EQ(rings.at(SampleRings::Time, nearest_sample(rings, 6.2)), 6.0);
        EXPECT_DOUBLE_EQ(rings.at(SampleRings::Voltage, nearest_sample(rings, 6.2)), 6.0);
    }

} // namespace
} // namespace kvt::chart
