/*
 * Tests the readout widget through its public interface and through pixels rendered onto a
 * transparent image. Values given as text or numbers are parsed for their first number, and
 * formatted at a precision derived from the digit count. The object name selects a unit and colour
 * theme unless a unit was set explicitly. Size is held between fixed bounds, and painting ignores
 * style sheets and palettes. Rendered pixels are compared with a reference built from plain
 * `drawText` calls, and the repaint test counts paint events so that only a change in the shown
 * text repaints.
 */
#include "applestyledisplay.h"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

struct ParseCase
{
    const char* name;
    QVariant input;
    double expected;
};

class AppleStyleDisplayParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(AppleStyleDisplayParse, TakesTheFirstNumberOrZero)
{
    const ParseCase& c = GetParam();
    AppleStyleDisplay d;
    // A value other than zero is set first, so that a case expecting zero is shown to overwrite
    // it.
    d.setValue(42.0); // so a zero result is visible
    d.setValue(c.input);
    EXPECT_DOUBLE_EQ(d.value(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(AppleStyleDisplay, AppleStyleDisplayParse,
    ::testing::Values(ParseCase { "Null", QVariant(), 0.0 },
        ParseCase { "EmptyText", QString(), 0.0 }, ParseCase { "BlankText", QString("  \t "), 0.0 },
        ParseCase { "LeadingBlankAndUnit", QString(" 12.5 V"), 12.5 },
        ParseCase { "Dashes", QString("--"), 0.0 },
        ParseCase { "Exponent", QString("1e3"), 1000.0 },
        ParseCase { "UpperExponentWithSign", QString("2.5E-2"), 0.025 },
        ParseCase { "NegativeLeadingPoint", QString("-.5"), -0.5 },
        ParseCase { "PlusSign", QString("+7"), 7.0 },
        ParseCase { "TwoPoints", QString("1.2.3"), 1.2 },
        ParseCase { "TrailingPoint", QString("3."), 3.0 },
        ParseCase { "NumberAfterWords", QString("U=-4.25V"), -4.25 },
        ParseCase { "ExponentWithoutDigits", QString("5e"), 5.0 },
        ParseCase { "Double", QVariant(3.75), 3.75 }, ParseCase { "Int", QVariant(-12), -12.0 },
        ParseCase { "Unconvertible", QVariant(QPoint(1, 2)), 0.0 },
        ParseCase { "HugeGivesInfinity", QString("1e999"), HUGE_VAL },
        ParseCase { "TinyGivesZero", QString("1e-999"), 0.0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppleStyleDisplay, PropertiesRouteThroughParsingFromAnyPointer)
{
    AppleStyleDisplay d;
    QObject* o = &d;
    // `setProperty` through a plain `QObject` pointer still goes through the widget's parsing, so
    // units and blanks around the number are accepted.
    EXPECT_TRUE(o->setProperty("value", QString(" 8.5 A")));
    EXPECT_DOUBLE_EQ(d.value(), 8.5);
    EXPECT_TRUE(o->setProperty("value", QString("none here")));
    EXPECT_DOUBLE_EQ(d.value(), 0.0);

    struct IntCase
    {
        QVariant input;
        double expected;
    };

    // `intValue` truncates numbers toward zero (±7.9 → ±7). Text must be a whole integer, blanks
    // allowed, so "12.5" gives 0. NaN, empty input and unconvertible input also give 0.
    const IntCase cases[] = {
        { QVariant(7.9), 7.0 },
        { QVariant(-7.9), -7.0 },
        { QString(" 12 "), 12.0 },
        { QString("12.5"), 0.0 },
        { QString(""), 0.0 },
        { QVariant(), 0.0 },
        { QVariant(std::nan("")), 0.0 },
        { QVariant(QPoint()), 0.0 },
        { QVariant(5), 5.0 },
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.input.toString().toStdString());
        d.setValue(99.0);
        o->setProperty("intValue", c.input);
        EXPECT_DOUBLE_EQ(d.value(), c.expected);
    }
    // Other names keep the ordinary mechanism.
    o->setProperty("toolTip", QString("tip"));
    EXPECT_EQ(d.toolTip(), "tip");
}

TEST(AppleStyleDisplay, DigitCountChoosesDecimals)
{
    AppleStyleDisplay d;
    // 1 to 4 digits give 1 decimal, 5 or 6 give 2, and 7 to 9 give 3.
    const std::pair<int, int> cases[] = { { 1, 1 }, { 4, 1 }, { 5, 2 }, { 6, 2 }, { 7, 3 },
        { 9, 3 } };
    for (const auto& [digits, decimals] : cases) {
        SCOPED_TRACE(digits);
        d.setDigitCount(digits);
        EXPECT_EQ(d.precision(), decimals);
    }
    d.setDigitCount(9);
    d.display(QString("1.234567"));
    EXPECT_EQ(d.value_text(), "1.235");
    // The number is kept, not the text, so a new digit count reformats it: 1.234567 shows as
    // "1.235" at 3 decimals and "1.2" at 1.
    d.setDigitCount(4);
    EXPECT_EQ(d.value_text(), "1.2");
}

TEST(AppleStyleDisplay, FormatsWithItsOwnPrecision)
{
    AppleStyleDisplay d;
    // The default precision is 2 decimals, with 0 before any value is set.
    EXPECT_EQ(d.value_text(), "0.00");
    d.display(QString("3.1"));
    EXPECT_EQ(d.value_text(), "3.10");
    d.display(-2.345);
    EXPECT_EQ(d.value_text(), "-2.35");
    d.setPrecision(0);
    d.display(-2.7);
    EXPECT_EQ(d.value_text(), "-2");
    d.display(-0.4);
    // Rounding −0.4 to no decimals shows "0", with no minus sign.
    EXPECT_EQ(d.value_text(), "0");
    d.display(QString("no number"));
    d.setPrecision(2);
    // Text with no number stored 0, which the precision change then formats.
    EXPECT_EQ(d.value_text(), "0.00");
}

TEST(AppleStyleDisplay, NonFiniteValuesShowAsText)
{
    AppleStyleDisplay d;
    d.resize(200, 50);
    const std::pair<double, const char*> cases[] = {
        { std::numeric_limits<double>::infinity(), "inf" },
        { -std::numeric_limits<double>::infinity(), "-inf" },
        { std::numeric_limits<double>::quiet_NaN(), "nan" },
    };
    for (int precision : { 0, 2 }) {
        d.setPrecision(precision);
        for (const auto& [v, text] : cases) {
            SCOPED_TRACE(text);
            d.display(v);
            // Infinity and NaN are written as words at any precision, `intValue` is 0, and
            // painting them must work.
            EXPECT_EQ(d.value_text(), text);
            EXPECT_EQ(d.intValue(), 0);
            QImage img(d.size(), QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            d.render(&img); // must not crash
        }
    }
}

struct NameCase
{
    const char* name;
    const char* unit;
    const char* theme;
};

TEST(AppleStyleDisplay, ObjectNameChoosesUnitAndTheme)
{
    const NameCase cases[] = {
        { "lcdVoltage", "V", "voltage" },
        { "lcdCurrent", "A", "current" },
        { "lcdPower", "W", "power" },
        { "lcdAvgPower", "W", "power" },
        { "lcdEnerge", "J", "default" },
        { "lcdResistence", "Wh", "default" },
        { "lcdPowerVoltage", "V", "voltage" },
        { "lcdCurrentPower", "A", "current" },
        { "lcdvoltage", "", "default" },
        { "lcdOther", "", "default" },
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        AppleStyleDisplay d;
        // Through a QObject pointer, as a generated form does.
        static_cast<QObject*>(&d)->setObjectName(c.name);
        EXPECT_EQ(d.unit(), c.unit);
        EXPECT_EQ(d.colour_theme(), c.theme);
    }
}

TEST(AppleStyleDisplay, UnmatchedNameKeepsWhatWasChosen)
{
    AppleStyleDisplay d;
    d.setObjectName("lcdCurrent");
    // A name that matches nothing leaves the unit and theme from the earlier name.
    d.setObjectName("somethingElse");
    EXPECT_EQ(d.unit(), "A");
    EXPECT_EQ(d.colour_theme(), "current");
}

TEST(AppleStyleDisplay, FixedUnitIgnoresLaterNames)
{
    AppleStyleDisplay d;
    d.setObjectName("lcdPower");
    // An explicit unit stops later names from changing either the unit or the theme.
    d.setUnit("mV");
    d.setObjectName("lcdVoltage");
    EXPECT_EQ(d.unit(), "mV");
    EXPECT_EQ(d.colour_theme(), "power");
}

TEST(AppleStyleDisplay, SizeStaysWithinBounds)
{
    AppleStyleDisplay d;
    EXPECT_EQ(d.sizeHint(), QSize(200, 50));
    d.resize(1000, 500);
    // Size is clamped between 200×50 and 280×60, both for direct resizes and inside a layout that
    // offers more room.
    EXPECT_EQ(d.size(), QSize(280, 60));
    d.resize(10, 10);
    EXPECT_EQ(d.size(), QSize(200, 50));

    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* inside = new AppleStyleDisplay;
    layout->addWidget(inside);
    host.resize(900, 400);
    host.show();
    EXPECT_LE(inside->width(), 280);
    EXPECT_LE(inside->height(), 60);
}

TEST(AppleStyleDisplay, ValueFontIsSfProOrArial)
{
    AppleStyleDisplay d;
    const QFont f = d.value_font();
    // SF Pro Display is expected only where the system resolves that family, and Arial everywhere
    // else.
    const bool has_sf = QFontInfo(QFont("SF Pro Display")).family() == "SF Pro Display";
    EXPECT_EQ(f.family(), has_sf ? "SF Pro Display" : "Arial");
    EXPECT_EQ(f.pointSize(), 22);
    EXPECT_EQ(f.weight(), QFont::Medium);
}

// Rendering: colours are sampled from an image of the widget drawn on transparency.
class AppleStyleDisplayPaint : public ::testing::Test
{
protected:
    static QImage draw(AppleStyleDisplay& d)
    {
        QImage img(d.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // Renders with no flags, so no background from a parent is drawn into the transparent
        // image.
        d.render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
        return img;
    }

    // Source-over of `top` on `under`, as straight (unpremultiplied) colours.
    static QColor over(const QColor& top, const QColor& under)
    {
        const double ta = top.alphaF();
        const double ua = under.alphaF();
        // Resulting alpha for source-over: for example, top alpha 0.5 on an opaque colour gives
        // 0.5 + 1 × 0.5 = 1. Each channel is the alpha-weighted mix divided by that alpha.
        const double a = ta + ua * (1 - ta);
        auto ch = [&](double t, double u) {
            return static_cast<int>(std::lround((t * ta + u * ua * (1 - ta)) / a));
        };
        return QColor(ch(top.red(), under.red()), ch(top.green(), under.green()),
            ch(top.blue(), under.blue()), static_cast<int>(std::lround(a * 255)));
    }

    static void expect_near(const QColor& got, const QColor& want, int tolerance = 2)
    {
        EXPECT_NEAR(got.red(), want.red(), tolerance) << "red";
        EXPECT_NEAR(got.green(), want.green(), tolerance) << "green";
        EXPECT_NEAR(got.blue(), want.blue(), tolerance) << "blue";
        EXPECT_NEAR(got.alpha(), want.alpha(), tolerance) << "alpha";
    }

    // Columns holding pixels of exactly the text colour (fully covered glyph pixels).
    static std::pair<int, int> ink_columns(const QImage& img, const QColor& ink, int tolerance)
    {
        int first = -1;
        int last = -1;
        // Scans column by column and stops at the first matching pixel in each, so the result is
        // the first and last column holding the ink, or −1 when none does.
        for (int x = 0; x < img.width(); ++x)
            for (int y = 0; y < img.height(); ++y) {
                const QColor c = img.pixelColor(x, y);
                if (std::abs(c.red() - ink.red()) <= tolerance
                    && std::abs(c.green() - ink.green()) <= tolerance
                    && std::abs(c.blue() - ink.blue()) <= tolerance
                    && std::abs(c.alpha() - ink.alpha()) <= tolerance) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
            }
        return { first, last };
    }
};

TEST_F(AppleStyleDisplayPaint, ThemeColoursReachThePixels)
{
    const char* names[] = { "lcdVoltage", "lcdCurrent", "lcdPower", "lcdEnerge" };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        AppleStyleDisplay d;
        d.setObjectName(name);
        d.resize(200, 50);
        d.display(QString("8.88"));
        const AppleStyleDisplay::Theme t = AppleStyleDisplay::theme_colours(d.colour_theme());
        const QImage img = draw(d);

        // Panel inside the outline, clear of the text.
        expect_near(img.pixelColor(6, 25), t.background);
        // Rounded corner: outside the panel nothing is drawn.
        EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);
        // The outline at the middle of the left edge is darker than the fill.
        const QColor edge = img.pixelColor(1, 25);
        const QColor fill = img.pixelColor(6, 25);
        EXPECT_LT(
            edge.red() + edge.green() + edge.blue(), fill.red() + fill.green() + fill.blue() + 1);

        // Value: fully covered glyph pixels in the text colour, in the left part.
        const auto [value_first, value_last] = ink_columns(img, t.text, 1);
        ASSERT_GE(value_first, 0) << "no pixel in the text colour";
        // Unit: right of the last fully white column, its glyphs blend the unit colour on the
        // panel (and never reach pure white).
        const QColor unit_ink = over(t.unit, t.background);
        int unit_pixels = 0;
        for (int x = value_last + 1; x < img.width(); ++x)
            for (int y = 0; y < img.height(); ++y) {
                const QColor c = img.pixelColor(x, y);
                if (std::abs(c.red() - unit_ink.red()) <= 3
                    && std::abs(c.green() - unit_ink.green()) <= 3
                    && std::abs(c.blue() - unit_ink.blue()) <= 3)
                    ++unit_pixels;
            }
        EXPECT_GE(unit_pixels, 10);
    }
}

TEST_F(AppleStyleDisplayPaint, StyleSheetAndPaletteChangeNothing)
{
    AppleStyleDisplay plain;
    plain.setObjectName("lcdVoltage");
    plain.resize(220, 55);
    plain.display(-3.5);

    AppleStyleDisplay styled;
    styled.setObjectName("lcdVoltage");
    styled.resize(220, 55);
    styled.display(-3.5);
    styled.setStyleSheet(
        "color: yellow; background-color: rgb(255, 0, 255); border: 4px solid blue;");
    QPalette pal = styled.palette();
    pal.setColor(QPalette::WindowText, Qt::yellow);
    pal.setColor(QPalette::Window, Qt::magenta);
    styled.setPalette(pal);

    // Style sheets and palette changes leave the rendered image identical to the plain one, pixel
    // for pixel.
    EXPECT_TRUE(draw(plain) == draw(styled));
}

TEST_F(AppleStyleDisplayPaint, TextIsCentredWithOrWithoutUnitAndSign)
{
    struct Case
    {
        const char* name;
        double value;
        const char* unit;
    };

    const Case cases[] = { { "positive", 12.34, "" }, { "negative", -12.34, "" },
        { "negative_with_unit", -12.34, "V" }, { "positive_with_unit", 12.34, "Wh" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppleStyleDisplay d;
        d.resize(240, 56);
        if (*c.unit)
            d.setUnit(c.unit);
        d.display(c.value);
        const QImage img = draw(d);
        const QColor bg = AppleStyleDisplay::theme_colours("default").background;
        // Ink: anything noticeably brighter than the panel.
        int first = -1;
        int last = -1;
        for (int x = 4; x < img.width() - 4; ++x)
            for (int y = 4; y < img.height() - 4; ++y)
                if (img.pixelColor(x, y).lightness() > QColor(bg).lightness() + 60) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
        ASSERT_GE(first, 0);
        const double centre = (first + last) / 2.0;
        // The middle of the ink span must lie within 6 pixels of the widget's centre, with or
        // without a sign and a unit.
        EXPECT_NEAR(centre, d.width() / 2.0, 6.0);
    }
}

// The readout drawn as its painting rules say, with plain drawText: what the widget draws from
// its cached panel and text layouts must not differ from it.
QImage reference(const AppleStyleDisplay& d)
{
    const AppleStyleDisplay::Theme t = AppleStyleDisplay::theme_colours(d.colour_theme());
    QImage img(d.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const QRect area(QPoint(0, 0), d.size());
    p.setPen(Qt::NoPen);
    p.setBrush(t.background);
    // The panel fills the whole rect with radius 12. The outline is drawn 1 pixel in, with radius
    // 11.
    p.drawRoundedRect(area, 12, 12);
    p.setPen(QPen(t.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(area.adjusted(1, 1, -1, -1), 11, 11);
    const QFont font = d.value_font();
    p.setFont(font);
    // Text is laid out with a 12-pixel margin at each side and the full height, so a 200-pixel
    // widget centres at x = 12 + 176/2 = 100.
    const QRect text_area = area.adjusted(12, 0, -12, 0);
    if (d.unit().isEmpty()) {
        p.setPen(t.text);
        p.drawText(text_area, Qt::AlignCenter, d.value_text());
        return img;
    }
    const QFontMetrics m(font);
    // The unit is preceded by a space, and both widths are measured with the value font, although
    // the unit is drawn smaller below.
    const QString unit = QLatin1Char(' ') + d.unit();
    const int vw = m.horizontalAdvance(d.value_text());
    const int uw = m.horizontalAdvance(unit);
    const int left =
        static_cast<int>(std::floor(text_area.x() + text_area.width() / 2.0 - (vw + uw) / 2.0));
    p.setPen(t.text);
    p.drawText(QRect(left, 0, vw, text_area.height()), Qt::AlignCenter, d.value_text());
    QFont small = font;
    // The unit font is 4 points smaller, but never below 16: 22 pt gives 18 pt.
    small.setPointSize(std::max(16, font.pointSize() - 4));
    p.setFont(small);
    p.setPen(t.unit);
    p.drawText(QRect(left + vw, 0, uw, text_area.height()), Qt::AlignCenter, unit);
    return img;
}

TEST_F(AppleStyleDisplayPaint, DrawsExactlyWhatItsPaintingRulesDescribe)
{
    struct Case
    {
        const char* name;
        const char* object_name;
        QSize size;
        double value;
        int digits;
    };

    const Case cases[] = {
        { "no unit", "", { 200, 50 }, 0.0, 6 },
        { "voltage", "lcdVoltage", { 200, 50 }, 12.3456, 7 },
        { "negative current", "lcdCurrent", { 240, 56 }, -1.5, 6 },
        { "watt-hours, widest", "lcdResistence", { 280, 60 }, 12345.678, 9 },
        { "one decimal", "lcdPower", { 210, 52 }, 7.25, 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppleStyleDisplay d;
        d.setObjectName(c.object_name);
        d.resize(c.size);
        d.setDigitCount(c.digits);
        d.display(c.value);
        const QImage got = draw(d);
        // A second value through the same widget: its cached layouts follow the new text.
        d.display(c.value * 2 + 1);
        const QImage second = draw(d);
        const QImage want_second = reference(d);
        d.display(c.value);
        const QImage want = reference(d);
        int worst = 0;
        for (const auto& [a, b] :
            { std::pair { &got, &want }, std::pair { &second, &want_second } })
            for (int y = 0; y < a->height(); ++y)
                for (int x = 0; x < a->width(); ++x) {
                    const QColor p = a->pixelColor(x, y);
                    const QColor q = b->pixelColor(x, y);
                    worst = std::max(
                        { worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                            std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha()) });
                }
        // No channel of any pixel in either image may differ from the reference by more than 2.
        EXPECT_LE(worst, 2);
    }
}

// Shown, the readout repaints only when the text it shows would change: a refresh with the
// same value at the shown precision costs no paint.
TEST(AppleStyleDisplayRepaint, OnlyWhenTheShownTextChanges)
{
    struct PaintCounter : QObject
    {
        int paints = 0;

        bool eventFilter(QObject*, QEvent* e) override
        {
            paints += e->type() == QEvent::Paint ? 1 : 0;
            // Returning false lets each paint event go on to the widget, and the filter only
            // counts it.
            return false;
        }
    };

    AppleStyleDisplay d;
    d.setObjectName("lcdVoltage");
    d.display(QString("5.0000"));
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Pending paints from showing the widget are delivered before the counter is installed.
    QCoreApplication::processEvents();
    PaintCounter counter;
    d.installEventFilter(&counter);

    struct Step
    {
        const char* name;
        std::function<void()> act;
        bool repaints;
    };

    const Step steps[] = {
        { "same text", [&] { d.display(QString("5.0000")); }, false },
        { "same at the shown precision", [&] { d.display(QString("5.0040")); }, false },
        { "same number as a double", [&] { d.display(5.001); }, false },
        { "new shown text", [&] { d.display(QString("5.0100")); }, true },
        { "same precision again", [&] { d.setDigitCount(6); }, false },
        { "more decimals", [&] { d.setDigitCount(7); }, true },
        { "same unit as the name gave", [&] { d.setUnit("V"); }, false },
        { "another unit", [&] { d.setUnit("mV"); }, true },
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        const int before = counter.paints;
        s.act();
        QCoreApplication::processEvents();
        // Events are processed twice so that any paint the step queued has been delivered before
        // counting.
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints > before, s.repaints);
    }
    EXPECT_DOUBLE_EQ(d.value(), 5.01); // the number is kept whether or not it repaints
}

} // namespace
