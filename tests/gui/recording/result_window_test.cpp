// The polynomial fit and the result graph window (offscreen).
#include "log_capture.h"
#include "polynomial_fit.h"
#include "result_graph_window.h"
#include "setting.h"

#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <qcustomplot.h>

#include <cmath>
#include <gtest/gtest.h>

namespace {

// Samples the polynomial at each x through evaluate_polynomial, giving exact targets for the fits;
// the cases below take coefficients highest degree first.
std::vector<double> poly_values(
    const std::vector<double>& coefficients, const std::vector<double>& x)
{
    std::vector<double> y;
    for (double xi : x)
        y.push_back(kvt::evaluate_polynomial(coefficients, xi));
    return y;
}

} // namespace

TEST(PolynomialFit, FormatsTermsWithFourSignificantDigitsAndZeroesTinyOnes)
{
    // Each case pairs coefficients, highest degree first, with the expected text: tiny values
    // print as 0 (1e-10 and -3e-12 both do), others round to four significant digits (123456
    // becomes 1.235e+05, 0.000123456 becomes 0.0001235), and zero terms are still written out.
    struct Case
    {
        std::vector<double> c;
        const char* text;
    } cases[] = { { { 1.5, -2, 0.25 }, "y = (1.5x^2) + (-2x) + (0.25)" },
        { { 2, 1 }, "y = (2x) + (1)" }, { { 1e-10, -3e-12, 7 }, "y = (0x^2) + (0x) + (7)" },
        { { 123456.0, 0.000123456 }, "y = (1.235e+05x) + (0.0001235)" },
        { { 1, 0, 0, 0 }, "y = (1x^3) + (0x^2) + (0x) + (0)" } };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ResultGraphWindow::format_fit_result(c.c), QString::fromLatin1(c.text));
    }
}

TEST(PolynomialFit, DegreeEightOverAWideRangeRecoversItsCoefficients)
{
    // Normal equations lose this one entirely (cond(V^T V) ~ 1e30 for x up to 100).
    const std::vector<double> truth { 1e-14, -3e-12, 2e-10, 1e-8, -4e-6, 3e-4, -1e-2, 0.3, 3.0 };
    // There are 1001 points from 0 to 100 in steps of 0.1. At x = 100 every term lies within a few
    // hundred, e.g. 1e-14·100^8 = 100 and -4e-6·100^6 = -400, so each coefficient matters to the
    // data.
    std::vector<double> x;
    for (int i = 0; i <= 1000; ++i)
        x.push_back(i / 10.0);
    const kvt::PolynomialFit fit = kvt::fit_polynomial(x, poly_values(truth, x), 8);
    ASSERT_EQ(fit.coefficients.size(), 9u);
    EXPECT_LT(fit.rmse, 1e-9);
    // Fitted and true values are compared at both ends and two interior points rather than
    // coefficient by coefficient.
    for (double xi : { 0.0, 33.3, 77.7, 100.0 })
        EXPECT_NEAR(kvt::evaluate_polynomial(fit.coefficients, xi),
            kvt::evaluate_polynomial(truth, xi), 1e-8);
}

TEST(PolynomialFit, DegreeNotBelowThePointCountPassesThroughEveryPoint)
{
    const std::vector<double> x { 0, 1, 2 };
    const std::vector<double> y { 1, 0, 5 };
    // Degree 5 through three points has many exact solutions, so the test asks only for a zero
    // residual and finite coefficients.
    const kvt::PolynomialFit fit = kvt::fit_polynomial(x, y, 5);
    EXPECT_LT(fit.rmse, 1e-9);
    EXPECT_TRUE(std::all_of(fit.coefficients.begin(), fit.coefficients.end(),
        [](double c) { return std::isfinite(c); }));
}

class ResultWindow : public ::testing::Test
{
protected:
    void show(const QVector<double>& x, const QVector<double>& y)
    {
        // Every test uses the same names and units, so the axis titles read as name followed by
        // the unit in brackets.
        window.showData(x, y, "SOC", "电压", "%", "V", "Cell ", true);
    }

    kvt::Setting setting;
    // The setting member is declared first, so it is built before the window that reads it and
    // outlives it.
    ResultGraphWindow window { setting };
};

TEST_F(ResultWindow, StartsEmptyWithItsTitle)
{
    EXPECT_EQ(window.windowTitle(), QStringLiteral("KVT  Result Graph Window"));
    EXPECT_EQ(window.labelFitResult->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window.spinBoxFit->value(), 0);
    EXPECT_EQ(window.spinBoxFit->maximum(), 8);
    EXPECT_EQ(window.plot_widget->xAxis->label(), QStringLiteral("X-Axis"));
    EXPECT_EQ(window.plot_widget->yAxis->label(), QStringLiteral("Y-Axis"));
}

TEST_F(ResultWindow, DegreeOneThroughThreePointsGivesTheExactLine)
{
    // Capture spans both the show and the degree change, so it collects the fit's log lines for
    // the point count and order and for the coefficients.
    kvt::log::capture_start();
    show({ 0, 1, 2 }, { 1, 3, 5 });
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(800, 600));
    EXPECT_TRUE(window.btnSwapAxes->isHidden());
    EXPECT_EQ(window.plot_widget->xAxis->label(), QStringLiteral("SOC (%)"));
    EXPECT_EQ(window.plot_widget->yAxis->label(), QStringLiteral("电压 (V)"));
    // Degree 1 triggers the fit. Three collinear points give y = 2x + 1 with zero rmse, and the
    // curve is sampled at 1000 points from the first x to the last, so its final value is 2·2+1 =
    // 5.
    window.spinBoxFit->setValue(1);
    const auto lines = kvt::log::capture_stop();
    EXPECT_EQ(window.labelFitResult->text(), QStringLiteral("rmse=0.0000 y = (2x) + (1)"));
    ASSERT_EQ(window.curve_fit->data()->size(), 1000);
    EXPECT_DOUBLE_EQ(window.curve_fit->data()->begin()->key, 0.0);
    EXPECT_DOUBLE_EQ((window.curve_fit->data()->end() - 1)->key, 2.0);
    EXPECT_NEAR((window.curve_fit->data()->end() - 1)->value, 5.0, 1e-9);
    bool counted = false;
    bool result = false;
    for (const auto& l : lines) {
        counted |= l.find("fit 3 points with 1 order") != std::string::npos;
        result |= l.find("fit result: [2, 1] with rmse=") != std::string::npos;
    }
    EXPECT_TRUE(counted);
    EXPECT_TRUE(result);
}

TEST_F(ResultWindow, TooFewValuesOrDegreeZeroReadNotAvailable)
{
    // One point is too few for degree 2, so the label stays N/A and no fit curve is drawn.
    show({ 1 }, { 2 });
    window.spinBoxFit->setValue(2);
    EXPECT_EQ(window.labelFitResult->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window.curve_fit->data()->size(), 0);
    // The window stays shown and keeps degree 2, so two points now yield a result.
    show({ 0, 1 }, { 0, 1 });
    EXPECT_EQ(window.spinBoxFit->value(), 2); // shown window keeps its degree
    EXPECT_TRUE(window.labelFitResult->text().startsWith(QStringLiteral("rmse=")));
    window.spinBoxFit->setValue(0);
    EXPECT_EQ(window.labelFitResult->text(), QStringLiteral("N/A"));
    EXPECT_EQ(window.curve_fit->data()->size(), 0);
}

TEST_F(ResultWindow, HiddenWindowGoesBackToDegreeZeroWhenShownAgain)
{
    show({ 0, 1, 2 }, { 1, 3, 5 });
    window.spinBoxFit->setValue(1);
    window.move(10, 10);
    // Hidden before the next show, the window drops back to degree 0, unlike the still-visible
    // cases above.
    window.hide();
    show({ 0, 1, 2 }, { 1, 2, 3 });
    EXPECT_EQ(window.spinBoxFit->value(), 0);
    EXPECT_EQ(window.labelFitResult->text(), QStringLiteral("N/A"));
}

TEST_F(ResultWindow, NewDataOnAShownWindowWithAFitGetsAViewOfItsOwn)
{
    show({ 0, 50, 100 }, { 0, 50, 100 });
    window.spinBoxFit->setValue(1); // the fit now spans 0..100 too
    // The new data spans only 0..10 and 3..4, so the axes must rescale to it rather than keep the
    // earlier fit's 0..100 view.
    show({ 0, 5, 10 }, { 3, 3.5, 4 });
    const QCPRange x = window.plot_widget->xAxis->range();
    const QCPRange y = window.plot_widget->yAxis->range();
    EXPECT_NEAR(x.lower, 0.0, 1.0);
    EXPECT_NEAR(x.upper, 10.0, 1.0);
    EXPECT_NEAR(y.lower, 3.0, 0.1);
    EXPECT_NEAR(y.upper, 4.0, 0.1);
    EXPECT_EQ(window.spinBoxFit->value(), 1); // a shown window keeps its degree
}

TEST_F(ResultWindow, HighlightReplacesItsLinesAndANewDisplayRemovesThem)
{
    show({ 0, 50, 100 }, { 3, 3.6, 4.2 });
    // The second highlight replaces the first pair of lines instead of adding to it, leaving one
    // vertical line at x = 40 and one horizontal at y = 3.48.
    window.highlightPoint(30, 3.36);
    window.highlightPoint(40, 3.48);
    EXPECT_EQ(window.plot_widget->itemCount(), 2);
    ASSERT_TRUE(window.highlight_v);
    EXPECT_DOUBLE_EQ(window.highlight_v->point1->key(), 40.0);
    EXPECT_DOUBLE_EQ(window.highlight_h->point1->value(), 3.48);
    EXPECT_EQ(window.highlight_h->pen().width(), 1);
    // A new display removes both highlight items and nulls their pointers.
    show({ 0, 100 }, { 3, 4 });
    EXPECT_EQ(window.plot_widget->itemCount(), 0);
    EXPECT_EQ(window.highlight_v, nullptr);
}

TEST_F(ResultWindow, ThemeSwitchRecoloursTheDataPenOnly)
{
    // The fit pen colour is kept from before the switch, to show that only the data pen follows
    // the theme's line1 colour.
    const QColor fit_before = window.fit_pen.color();
    // Picks whichever theme name is not current, so the name changes whatever the starting theme.
    setting.set_theme_name(setting.theme() == "dark" ? "light" : "dark");
    window.apply_theme();
    const auto line1 = setting.get_color("line1");
    ASSERT_TRUE(line1);
    EXPECT_EQ(window.pen.color(), line1->to_qcolor());
    EXPECT_EQ(window.curve->pen().color(), line1->to_qcolor());
    EXPECT_EQ(window.fit_pen.color(), fit_before);
    EXPECT_EQ(window.pen.width(), 2);
}
