// Battery model files and the simulation's arithmetic, without widgets.
#include "battery_model.h"

#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>
#include <string>

using kvt::BatteryModelError;

namespace {

// One CSV text together with either the SOC and voltage columns it should yield or a fragment that
// the refusal message must contain.
struct ModelCase
{
    const char* name;
    const char* text;
    bool good;
    std::vector<double> soc;
    std::vector<double> voltage;
    const char* reason; // part of the refusal
};

class BatteryModelFile : public ::testing::TestWithParam<ModelCase>
{
};

} // namespace

// Good cases compare both parsed columns. Bad cases must throw BatteryModelError whose what()
// contains the case's reason; the "m" argument is the model name passed along.
TEST_P(BatteryModelFile, LoadsOrRefusesWithItsReason)
{
    const ModelCase& c = GetParam();
    if (c.good) {
        const kvt::BatteryModel m = kvt::parse_battery_model(QByteArray(c.text), "m");
        EXPECT_EQ(m.soc, c.soc);
        EXPECT_EQ(m.voltage, c.voltage);
        return;
    }
    try {
        kvt::parse_battery_model(QByteArray(c.text), "m");
        // Reached only if parsing returned normally. An exception of any other type escapes the
        // catch and fails the test too.
        FAIL() << "accepted";
    } catch (const BatteryModelError& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
}

// The good cases show that the first line is a header and is skipped. CRLF line ends, blank lines,
// spaces around fields, exponents and extra columns are also accepted, and only the first two
// columns are kept. Row numbers in the messages count the header as row 1: in "h\n0,3.0\n50,abc"
// the bad field is on row 3, column 2. SOC must rise strictly from row to row, so a repeated 50 is
// refused as well as a fall.
INSTANTIATE_TEST_SUITE_P(Fixtures, BatteryModelFile,
    ::testing::Values(ModelCase { "Plain", "SOC(%),Voltage(V)\n0,3.0\n50,3.7\n100,4.2\n", true,
                          { 0, 50, 100 }, { 3.0, 3.7, 4.2 }, "" },
        ModelCase { "CrLfBlankLinesSpacesAndExtraColumns",
            "soc,v,r\r\n 0 , 3.0 ,1\r\n\r\n100,4.2,+2e-3\r\n\r\n", true, { 0, 100 }, { 3.0, 4.2 },
            "" },
        ModelCase {
            "NegativeAndExponent", "h\n-5,3\n1e2,4.5\n", true, { -5, 100 }, { 3, 4.5 }, "" },
        ModelCase {
            "TextField", "h\n0,3.0\n50,abc\n", false, {}, {}, "第 3 行第 2 列不是有效数字" },
        ModelCase { "DecimalComma", "h\n0,3.0\n50,\"3,7\"\n", false, {}, {}, "列" },
        ModelCase { "UnequalRows", "h\n0,3.0,1\n50,3.7\n", false, {}, {}, "与前面各行的 3 列不同" },
        ModelCase { "OneRow", "h\n0,3.0\n", false, {}, {}, "数据少于两行" },
        ModelCase { "HeaderOnly", "h\n", false, {}, {}, "数据少于两行" },
        ModelCase { "Empty", "", false, {}, {}, "数据少于两行" },
        ModelCase { "OneColumn", "h\n0\n1\n", false, {}, {}, "只有一列" },
        ModelCase { "RepeatedSoc", "h\n0,3\n50,3.5\n50,3.6\n", false, {}, {},
            "第 4 行的电量没有大于上一行" },
        ModelCase { "UnsortedSoc", "h\n50,3\n10,3.5\n", false, {}, {}, "严格递增" },
        ModelCase { "NotANumber", "h\n0,nan\n50,3.5\n", false, {}, {}, "第 2 行第 2 列" },
        ModelCase { "Infinity", "h\n0,3\ninf,3.5\n", false, {}, {}, "第 3 行第 1 列" },
        ModelCase { "EmptyField", "h\n0,\n50,3.5\n", false, {}, {}, "第 2 行第 2 列" }),
    [](const auto& info) { return std::string(info.param.name); });

// Only the last extension is cut, so "a.b.csv" keeps its inner dot.
TEST(BatteryModelRead, NameIsTheFileNameWithoutItsLastExtension)
{
    EXPECT_EQ(kvt::battery_model_name("/x/y/Li-ion.csv"), QStringLiteral("Li-ion"));
    EXPECT_EQ(kvt::battery_model_name("/x/a.b.csv"), QStringLiteral("a.b"));
}

TEST(BatteryModelRead, MissingFileIsRefused)
{
    QTemporaryDir dir;
    // The temporary folder is empty, so the read fails on a file that does not exist.
    EXPECT_THROW(kvt::read_battery_model(dir.filePath("none.csv")), BatteryModelError);
}

TEST(BatteryModelRead, ShippedExampleLoads)
{
    const kvt::BatteryModel m =
        kvt::read_battery_model(QStringLiteral(KVT_SOURCE_DIR "/resources/Li-ion.csv"));
    EXPECT_EQ(m.name, QStringLiteral("Li-ion"));
    EXPECT_GE(m.soc.size(), 2u);
}

TEST(BatteryInterpolation, ClampsAtBothEndsAndIsLinearBetween)
{
    // Between points the voltage is linear. x=15 gives 3.0 + (15-10)/(20-10) × 0.5 = 3.25, and
    // x=50 gives 3.5 + 30/60 × 0.6 = 3.8. Below 10 the result holds at 3.0 and above 80 at 4.1.
    const std::vector<double> soc { 10, 20, 80 };
    const std::vector<double> v { 3.0, 3.5, 4.1 };

    struct Case
    {
        double x, expect;
    } cases[] = { { -5, 3.0 }, { 0, 3.0 }, { 10, 3.0 }, { 15, 3.25 }, { 20, 3.5 }, { 50, 3.8 },
        { 80, 4.1 }, { 100, 4.1 } };

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x=" << c.x);
        EXPECT_NEAR(kvt::interpolate_clamped(soc, v, c.x), c.expect, 1e-12);
    }
}

TEST(BatteryEnergy, TwentyToEightyPercentOfTenWattHours)
{
    // These numbers fit total = capacity Wh × cells × 3600 J: 10 × 1 × 3600 = 36000. They also fit
    // missing = the share below the start SOC (80 % of 36000 = 28800) and stop = the share above
    // the target (20 % = 7200). soc_percent of 25200 J missing is 100 × (1 − 25200/36000) = 30.
    const kvt::BatteryEnergies e = kvt::battery_energies(10.0, 1, 20.0, 80.0);
    EXPECT_DOUBLE_EQ(e.total, 36000.0);
    EXPECT_DOUBLE_EQ(e.missing, 28800.0);
    EXPECT_NEAR(e.stop, 7200.0, 1e-9);
    EXPECT_NEAR(kvt::soc_percent(e.total, e.missing - 3600.0), 30.0, 1e-9);
    EXPECT_DOUBLE_EQ(kvt::battery_energies(2.0, 3, 0.0, 100.0).total, 21600.0);
    EXPECT_DOUBLE_EQ(kvt::soc_percent(e.total, -5.0), 100.0); // overshoot reads full
}

TEST(BatteryChargeTime, HoursWrapAfterADay)
{
    // Fractions of a second are dropped (3661.9 gives 01:01:01), hours wrap at 24 (86459 s gives
    // 00:00:59), and a negative time reads as zero.
    EXPECT_EQ(kvt::charge_time_text(0), QStringLiteral("00:00:00"));
    EXPECT_EQ(kvt::charge_time_text(3661.9), QStringLiteral("01:01:01"));
    EXPECT_EQ(kvt::charge_time_text(24 * 3600 + 59), QStringLiteral("00:00:59"));
    EXPECT_EQ(kvt::charge_time_text(-1), QStringLiteral("00:00:00"));
}
