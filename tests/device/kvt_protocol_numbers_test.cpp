// Decimal texts as Python's repr writes floats: shortest round trip, ".0" on whole values,
// scientific below 1e-4 and from 1e16.
#include "kvt_protocol_numbers.h"

#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

TEST(DecimalText, WritesFloatsAsReprDoes)
{
    struct Row
    {
        double value;
        const char* text;
    };

    // Each row pins one boundary of the format. 1e15 stays fixed with ".0" and 1e16 switches to
    // "1e+16". 0.0001 stays fixed while 1.5e-5 becomes "1.5e-05", with a two-digit exponent. -0.0
    // keeps its sign, the smallest subnormal and the largest double keep every needed digit, and
    // the infinities and NaN take lowercase words.
    const Row rows[] = {
        { 0.0, "0.0" },
        { -0.0, "-0.0" },
        { 20.0, "20.0" },
        { 0.1, "0.1" },
        { -12.25, "-12.25" },
        { 1.0 / 3.0, "0.3333333333333333" },
        { 1e6, "1000000.0" },
        { 123456.789, "123456.789" },
        { 65535.0, "65535.0" },
        { 1e15, "1000000000000000.0" },
        { 1e16, "1e+16" },
        { 1.5e16, "1.5e+16" },
        { 0.0001, "0.0001" },
        { 0.00012, "0.00012" },
        { 1.5e-5, "1.5e-05" },
        { 5e-324, "5e-324" },
        { 1.7976931348623157e308, "1.7976931348623157e+308" },
        { std::numeric_limits<double>::infinity(), "inf" },
        { -std::numeric_limits<double>::infinity(), "-inf" },
        { std::nan(""), "nan" },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(kvt::decimal_text(r.value), r.text);
        // The QString form must equal the std::string form read as Latin-1, so both functions must
        // agree on every row.
        EXPECT_EQ(kvt::decimal_qstring(r.value), QString::fromLatin1(r.text));
    }
}

TEST(DecimalText, ReadsBackAsTheSameValue)
{
    const double values[] = { 0.29, 1.001, 2.0 / 3.0, 9.999999999999999e15, 1e-4 * 3.3, 4.35e-7,
        299792458.0, -1e-300 };
    for (double v : values) {
        const std::string s = kvt::decimal_text(v);
        double back = 0.0;
        // Parsing the written text back and comparing with the input shows that no digit was lost.
        // 9.999999999999999e15 sits just below the switch to scientific form, and -1e-300 is far
        // below it.
        std::from_chars(s.data(), s.data() + s.size(), back);
        EXPECT_EQ(back, v) << s;
    }
}
