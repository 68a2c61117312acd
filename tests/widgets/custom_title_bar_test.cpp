/*
 * Tests CustomTitleBar placed on a plain widget through FramelessWindow: the label's position and
 * style, the label growing and shrinking with set_name, the icon colours set by set_theme, and
 * disabling single buttons. SetUp builds the window, the helper and the bar in that order, and the
 * bar is handed to the helper. Theme colours are checked both through icon_colour and through the
 * pixels each button actually renders.
 */
#include "custom_title_bar.h"
#include "frameless_window.h"

#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

class CustomTitleBarTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(500, 300);
        frameless = new kvt::FramelessWindow(&window);
        bar = new CustomTitleBar(&window, "short");
        frameless->set_title_bar(bar);
    }

    // The four buttons that the theme and enable tests loop over.
    QList<kvt::TitleBarButton*> buttons() const
    {
        return { bar->minimize_button(), bar->maximize_button(), bar->full_screen_button(),
            bar->close_button() };
    }

    QWidget window;
    kvt::FramelessWindow* frameless = nullptr;
    CustomTitleBar* bar = nullptr;
};

TEST_F(CustomTitleBarTest, LabelSitsTopLeftWithItsStyle)
{
    EXPECT_EQ(bar->label()->pos(), QPoint(0, 0));
    EXPECT_EQ(
        bar->label()->styleSheet(), "QLabel{font: 13px 'Sarasa Fixed SC SemiBold'; margin: 10px}");
    EXPECT_EQ(bar->label()->text(), "short");
}

TEST_F(CustomTitleBarTest, SetNameGrowsTheLabelToTheWholeText)
{
    const int before = bar->label()->width();
    const QString longer = " KVT 无线充电测试仪 上位机 v1.0.0 with a much longer tail";
    bar->set_name(longer);
    EXPECT_EQ(bar->label()->text(), longer);
    const QFontMetrics fm(bar->label()->font());
    EXPECT_GT(bar->label()->width(), before);
    // Text plus the 10 px margins on both sides.
    EXPECT_GE(bar->label()->width(), fm.horizontalAdvance(longer) + 20);
    EXPECT_EQ(bar->label()->font().pixelSize(), 13);

    bar->set_name("x");
    // Shrinking the name to "x" makes the label narrower than the long text, so the width follows
    // the text both ways.
    EXPECT_LT(bar->label()->width(), fm.horizontalAdvance(longer));
}

TEST_F(CustomTitleBarTest, SetThemeColoursTheFourButtons)
{
    struct Case
    {
        const char* theme;
        QColor expected;
    };

    // "light" appears twice, so switching back from dark is checked too.
    const Case cases[] = { { "light", QColor(20, 20, 20) }, { "dark", QColor(255, 255, 255) },
        { "light", QColor(20, 20, 20) } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        bar->set_theme(c.theme);
        for (kvt::TitleBarButton* b : buttons()) {
            EXPECT_EQ(b->icon_colour("normal"), c.expected);
            // What is drawn: on transparency, the most opaque icon pixel carries that colour.
            QImage img(b->size(), QImage::Format_ARGB32);
            img.fill(Qt::transparent);
            b->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
            QColor strongest(0, 0, 0, 0);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (img.pixelColor(x, y).alpha() > strongest.alpha())
                        strongest = img.pixelColor(x, y);
            SCOPED_TRACE(static_cast<int>(b->kind()));
            EXPECT_GT(strongest.alpha(), 100);
            EXPECT_NEAR(strongest.red(), c.expected.red(), 3);
            EXPECT_NEAR(strongest.green(), c.expected.green(), 3);
            EXPECT_NEAR(strongest.blue(), c.expected.blue(), 3);
        }
    }
    // Only the two theme words reach it.
    bar->set_theme("custom");
    EXPECT_EQ(bar->close_button()->icon_colour("normal"), QColor(20, 20, 20));
}

TEST_F(CustomTitleBarTest, ButtonsCanBeDisabledOneByOne)
{
    bar->set_maximize_enabled(false);
    EXPECT_TRUE(bar->minimize_button()->isEnabled());
    EXPECT_FALSE(bar->maximize_button()->isEnabled());
    // After set_maximize_enabled(false) the button reports the "disabled" state, and a theme
    // applied later still draws it fainter.
    EXPECT_EQ(bar->maximize_button()->current_state(), "disabled");
    bar->set_theme("dark");
    // A disabled button is drawn fainter than an enabled one.
    EXPECT_LT(bar->maximize_button()->icon_colour("disabled").alpha(),
        bar->minimize_button()->icon_colour("normal").alpha());
}

} // namespace
