/*
 * Checks the conversions between typed or floating values and device integers: rounding a value
 * times a scale to the nearest whole unit, refusing results that are not finite or too large,
 * parsing plain decimal text and whitespace-separated hex bytes, and printing a double in its
 * shortest decimal form. Each test is a table of rows run in a loop, with SCOPED_TRACE naming the
 * row that fails.
 */
#include "kvt_protocol_numbers.h"
#include "unit_conversion.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(UnitConversion, RoundsToTheNearestDeviceUnit)
{
    // Each row expects to_device_units(value, scale) to give the integer nearest to value times
    // scale. In double arithmetic 0.29 times 100 is 28.999999999999996, so the expected 29 needs
    // rounding rather than truncation; 0.0016 times 1000 giving 2 shows the same.
    struct Row
    {
        double value;
        double scale;
        long long expect;
    };

    // The 0.005 and -0.005 rows at scale 100 expect 1 and -1, and -0.29 mirrors 0.29, so negative
    // values round as mirror images of positive ones.
    const Row rows[] = {
        { 0.29, 100, 29 },
        { 1.001, 1000, 1001 },
        { 1.25, 100, 125 },
        { -0.5, 100, -50 },
        { 50.0, 100, 5000 },
        { -1000, 1, -1000 },
        { 6.0, 1000, 6000 },
        { 0.0, 100, 0 },
        { -0.29, 100, -29 },
        { 0.005, 100, 1 },
        { -0.005, 100, -1 },
        { 4.35, 100, 435 },
        { 0.0014, 1000, 1 },
        { 0.0016, 1000, 2 },
        { 65.535, 1000, 65535 },
        { 1.15, 100, 115 },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " x " << r.scale);
        // A produced value compares equal to the plain integer, and the next test shows the same
        // result can also test false.
        EXPECT_EQ(kvt::to_device_units(r.value, r.scale), r.expect);
    }
}

TEST(UnitConversion, RefusesWhatIsNotAFiniteUnitCount)
{
    EXPECT_FALSE(kvt::to_device_units(std::numeric_limits<double>::quiet_NaN(), 100));
    EXPECT_FALSE(kvt::to_device_units(std::numeric_limits<double>::infinity(), 100));
    // 1e300 times 1000 is still a finite double but far beyond any integer. -1e17 fits in a long
    // long, so its refusal shows the accepted range is narrower than that type.
    EXPECT_FALSE(kvt::to_device_units(1e300, 1000));
    EXPECT_FALSE(kvt::to_device_units(-1e17, 1));
}

TEST(UnitConversion, ParsesOnlyPlainDecimals)
{
    struct Row
    {
        const char* text;
        bool ok;
        double value;
    };

    // Accepted text is an optional sign, then digits with at most one point that may lead or
    // trail, with surrounding whitespace trimmed. Words such as nan or inf, exponents, commas, a
    // second point, a hex prefix, inner spaces, a doubled sign, a lone point or sign, and a
    // fullwidth digit are all refused.
    const Row rows[] = {
        { "6.0", true, 6.0 },
        { " 1.0 ", true, 1.0 },
        { "-1", true, -1.0 },
        { "+2.5", true, 2.5 },
        { ".5", true, 0.5 },
        { "5.", true, 5.0 },
        { "0.29", true, 0.29 },
        { "\t12\n", true, 12.0 },
        { "", false, 0 },
        { "  ", false, 0 },
        { "abc", false, 0 },
        { "nan", false, 0 },
        { "NaN", false, 0 },
        { "inf", false, 0 },
        { "-inf", false, 0 },
        { "infinity", false, 0 },
        { "1e3", false, 0 },
        { "6,0", false, 0 },
        { "1.2.3", false, 0 },
        { "0x10", false, 0 },
        { "1 000", false, 0 },
        { "--1", false, 0 },
        { ".", false, 0 },
        { "-", false, 0 },
        { "６", false, 0 },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // The text goes through fromUtf8, so the fullwidth digit reaches the parser as one
        // non-ASCII character.
        const auto v = kvt::parse_plain_decimal(QString::fromUtf8(r.text));
        // This is an ASSERT, so the loop stops before *v is read when the parser gives no value.
        ASSERT_EQ(v.has_value(), r.ok);
        if (r.ok) {
            // Exact equality: the parsed value must be the very double that the same literal gives
            // in C++.
            EXPECT_EQ(*v, r.value);
        }
    }
}

TEST(UnitConversion, ParsesHexBytes)
{
    struct Row
    {
        const char* text;
        bool ok;
        const char* hex;
    };

    // A token may carry a 0x or 0X prefix and leading zeros, as long as its value fits a byte:
    // "0018" gives 0x18, but "100" is refused. Empty text is accepted and gives no bytes, while a
    // bare "0x", signs and commas are refused. The last row parses 27 tokens, all read as hex, so
    // "10" means 0x10.
    const Row rows[] = {
        { "18 01 19", true, "180119" },
        { "0x18 1", true, "1801" },
        { "ff FF 0XfF", true, "ffffff" },
        { "  7  ", true, "07" },
        { "", true, "" },
        { "0018", true, "18" },
        { "18 1G", false, "" },
        { "100", false, "" },
        { "0x", false, "" },
        { "-1", false, "" },
        { "+1", false, "" },
        { "0x-1", false, "" },
        { "18,01", false, "" },
        { "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f 20 21", true,
            "010203040506070809101112131415161718191a1b1c1d1e1f2021" },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const auto bytes = kvt::parse_hex_bytes(QString::fromUtf8(r.text));
        ASSERT_EQ(bytes.has_value(), r.ok);
        if (r.ok) {
            // toHex writes lowercase, so each expected string is lowercase even where the input
            // was not.
            EXPECT_EQ(bytes->toHex(), QByteArray(r.hex));
        }
    }
}

TEST(UnitConversion, FormatsShortestDecimals)
{
    struct Row
    {
        double value;
        const char* text;
    };

    // Whole numbers keep a ".0" (3.0 gives "3.0", -1000.0 gives "-1000.0"), and 0.1 comes out as
    // "0.1" rather than its long binary expansion.
    const Row rows[] = { { 0.5, "0.5" }, { 3.0, "3.0" }, { -12.25, "-12.25" }, { 50.0, "50.0" },
        { 0.29, "0.29" }, { 1.001, "1.001" }, { -1000.0, "-1000.0" }, { 0.1, "0.1" } };
    for (const Row& r : rows)
        EXPECT_EQ(kvt::decimal_qstring(r.value), QString::fromLatin1(r.text));
}

} // namespace
