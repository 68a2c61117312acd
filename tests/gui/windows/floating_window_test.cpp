// The floating monitor: value texts, opacity by the wheel, folding, placement and dragging.
#include "floating_window.h"
#include "setting.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// Each test gets its own Setting and a panel built on it. The panel is not shown until the test
// calls switch_visibility.
class TransparentFloatingWindowTest : public ::testing::Test
{
protected:
    // Sends the event straight to the panel with sendEvent, so it is handled before the call
    // returns and needs no real pointer. Deltas are Qt angle deltas in eighths of a degree, where
    // 120 is one ordinary notch. A positive delta_x with a zero delta_y is the sideways turn
    // tested below.
    void wheel(int delta_y, int delta_x = 0)
    {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(delta_x, delta_y),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&panel, &e);
    }

    // Builds events the way Qt reports them. During a press or move the button is also among the
    // held buttons; after a release nothing is held, so a release carries NoButton as its button
    // state. The tests place the panel by the global points, and the local point only marks where
    // the press landed.
    void mouse(QEvent::Type type, Qt::MouseButton button, QPoint local, QPoint global)
    {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent e(type, local, global, button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&panel, &e);
    }

    static QRect screen() { return QGuiApplication::primaryScreen()->geometry(); }

    // Gives the spot where showing must put the panel: 10 px in from the right edge of the primary
    // screen, centred vertically for its current height, with integer halves. On a 1920 by 1080
    // screen an unfolded 75 by 140 panel lands at (1835, 470); folded to 80 px high it lands at
    // (1835, 500).
    QPoint right_edge() const
    {
        return { screen().width() - panel.width() - 10,
            screen().height() / 2 - panel.height() / 2 };
    }

    // Declared before the panel so it is constructed first and destroyed last, because the panel
    // is handed this object when it is built.
    kvt::Setting setting;
    TransparentFloatingWindow panel { setting };
};

TEST_F(TransparentFloatingWindowTest, ValueTextsKeepSixCharactersAndTheirUnit)
{
    struct Case
    {
        double v, a, w;
        const char *volts, *amps, *watts;
    };

    // Six characters hold two integer digits, the point and three decimals, zero-padded; a minus
    // sign takes the place of the leading zero, as in -0.500. From 100 up, the power keeps six
    // characters by dropping to two decimals, so 123.456 gives 123.46. 99.9996 is below 100, so it
    // keeps three decimals and rounds up to 100.000, which is seven characters: the number of
    // decimals follows the value before rounding.
    const Case cases[] = {
        { 0.0, 0.0, 0.0, "00.000 V", "00.000 A", "00.000 W" },
        { 5.1234, 12.3456, 99.9996, "05.123 V", "12.346 A", "100.000 W" },
        { 20.0, -0.5, 100.0, "20.000 V", "-0.500 A", "100.00 W" },
        { 48.25, 5.0, 123.456, "48.250 V", "05.000 A", "123.46 W" },
    };
    for (const Case& c : cases) {
        // One loop covers every case, so this names the three inputs in any failure message.
        SCOPED_TRACE(testing::Message() << c.v << " V, " << c.a << " A, " << c.w << " W");
        panel.update_values(c.v, c.a, c.w);
        EXPECT_EQ(panel.voltage_label()->text(), QString::fromUtf8(c.volts));
        EXPECT_EQ(panel.current_label()->text(), QString::fromUtf8(c.amps));
        EXPECT_EQ(panel.power_label()->text(), QString::fromUtf8(c.watts));
    }
}

TEST_F(TransparentFloatingWindowTest, StartsHiddenWithZerosAndFixedLook)
{
    TransparentFloatingWindow fresh(setting);
    EXPECT_FALSE(fresh.isVisible());
    EXPECT_EQ(fresh.voltage_label()->text(), QStringLiteral("00.000 V"));
    EXPECT_EQ(fresh.power_label()->text(), QStringLiteral("00.000 W"));
    // 75 px wide unless the system's font needs more for a value or caption (below).
    EXPECT_GE(fresh.width(), 75);
    // The unfolded height is fixed at 140; the folded height of 80 is checked in the fold test.
    EXPECT_EQ(fresh.height(), 140);
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("KVT  Floating Monitor"));
    EXPECT_TRUE(fresh.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(fresh.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(fresh.title_label()->text(), QStringLiteral(" KVT  "));
    EXPECT_EQ(fresh.voltage_caption()->text(), QStringLiteral("电压 U"));
    EXPECT_EQ(fresh.voltage_caption()->styleSheet(), QStringLiteral("color: orangered"));
    EXPECT_EQ(fresh.current_label()->styleSheet(), QStringLiteral("color: mediumaquamarine"));
    EXPECT_EQ(fresh.power_caption()->styleSheet(), QStringLiteral("color: lightblue"));
    // 0.95 lies off the 0.1 grid that wheel steps use, so the first step up from it is clamped to
    // 1.0, as the wheel test shows.
    EXPECT_DOUBLE_EQ(fresh.opacity(), 0.95);
}

// Whatever font the system gives the panel, each value keeps its unit and each caption its
// last letter: the panel is as wide as the widest of them needs, 75 px at least.
TEST_F(TransparentFloatingWindowTest, ValuesAndCaptionsFitWhateverTheFont)
{
    // A family that is not installed is replaced by the font Qt substitutes for it, so each pass
    // still measures some real font.
    for (const char* family : { "Sarasa Fixed SC SemiBold", "DejaVu Sans", "DejaVu Serif" }) {
        SCOPED_TRACE(family);
        QFont wide(QString::fromLatin1(family));
        wide.setPointSize(14); // wider than the panel's own fonts
        TransparentFloatingWindow fresh(setting);
        // Every QLabel child gets the font: the title and the captions as well as the three
        // values.
        for (QLabel* label : fresh.findChildren<QLabel*>())
            label->setFont(wide);
        // These values give long texts: a negative voltage with two integer digits and a power
        // above 100.
        fresh.update_values(-12.345, 12.345, 123.456);
        // Called after the fonts and values change, so the width it settles on can account for the
        // widest text now in the labels.
        fresh.fit_width();
        fresh.show();
        // Lets the layout hand out geometry after show, so contentsRect reflects the final width.
        QCoreApplication::processEvents();
        EXPECT_GE(fresh.width(), TransparentFloatingWindow::kWidth);
        for (QLabel* label : { fresh.voltage_label(), fresh.current_label(), fresh.power_label(),
                 fresh.voltage_caption() }) {
            SCOPED_TRACE(label->text().toStdString());
            // A label whose contents are narrower than the advance of its text would cut off the
            // unit or the caption's last letter.
            EXPECT_GE(label->contentsRect().width(),
                label->fontMetrics().horizontalAdvance(label->text()));
        }
    }
}

TEST_F(TransparentFloatingWindowTest, WheelStepsStayOnTheGridWithinTheLimits)
{
    panel.switch_visibility();
    // From 0.95, one notch up reaches the 1.0 ceiling exactly, and a second notch cannot pass it.
    wheel(120);
    EXPECT_EQ(panel.opacity(), 1.0);
    wheel(120);
    EXPECT_EQ(panel.opacity(), 1.0);
    // One step down from 1.0 lands on 0.9. The next twenty steps need only eight to reach 0.1, and
    // the floor holds for the rest.
    wheel(-120);
    EXPECT_DOUBLE_EQ(panel.opacity(), 0.9);
    for (int i = 0; i < 20; ++i)
        wheel(-120);
    EXPECT_DOUBLE_EQ(panel.opacity(), 0.1);
    // The window's own opacity is compared with a tolerance, since the platform may keep it with
    // less precision than the stored value.
    EXPECT_NEAR(panel.windowOpacity(), 0.1, 0.01);
    wheel(0, 120); // a sideways turn lowers too, and the floor holds
    EXPECT_DOUBLE_EQ(panel.opacity(), 0.1);
    // Back on the grid: the floor plus one step is 0.2.
    wheel(120);
    EXPECT_DOUBLE_EQ(panel.opacity(), 0.2);

    // Hiding and showing again resets the opacity to the 0.95 it started with.
    panel.switch_visibility();
    panel.switch_visibility();
    EXPECT_DOUBLE_EQ(panel.opacity(), 0.95);
}

TEST_F(TransparentFloatingWindowTest, DoubleClickFoldsAndTheMenuUnfolds)
{
    panel.switch_visibility();
    // A right-button double click folds the panel. The captions go, the value texts and title
    // stay, and the height drops from 140 to 80.
    QTest::mouseDClick(&panel, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_FALSE(panel.labels_visible());
    EXPECT_EQ(panel.height(), 80);
    EXPECT_FALSE(panel.voltage_caption()->isVisible());
    EXPECT_TRUE(panel.voltage_label()->isVisible());
    EXPECT_TRUE(panel.title_label()->isVisible());

    // The menu is built anew each time because the text of its first item follows the fold state
    // at the moment it is made: unfold while folded, fold otherwise. Triggering the actions
    // directly avoids opening a popup.
    auto menu = panel.make_context_menu();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("展开"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("关闭"));
    menu->actions()[0]->trigger();
    EXPECT_EQ(panel.height(), 140);
    EXPECT_TRUE(panel.power_caption()->isVisible());

    menu = panel.make_context_menu();
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("折叠"));
    // The second item hides the panel rather than only unfolding it.
    menu->actions()[1]->trigger();
    EXPECT_FALSE(panel.isVisible());
}

TEST_F(TransparentFloatingWindowTest, EveryShowingPlacesItAtTheRightEdgeAgain)
{
    panel.switch_visibility();
    ASSERT_TRUE(panel.isVisible());
    // The first showing puts the panel at right_edge, not where it was constructed.
    EXPECT_EQ(panel.pos(), right_edge());

    // Drag trace: the press lands 5 px in from the panel's corner, so moving the pointer to global
    // (105, 55) puts the corner at (105 - 5, 55 - 5) = (100, 50).
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(5, 5), panel.pos() + QPoint(5, 5));
    mouse(QEvent::MouseMove, Qt::LeftButton, QPoint(5, 5), QPoint(105, 55));
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(5, 5), QPoint(105, 55));
    EXPECT_EQ(panel.pos(), QPoint(100, 50));

    // Folded before hiding, so the re-shown panel is 80 px high, and right_edge centres that
    // height rather than 140.
    panel.switch_label_visibility();
    panel.switch_visibility();
    EXPECT_FALSE(panel.isVisible());
    panel.switch_visibility();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(panel.height(), 80); // the fold survives hiding
    // The dragged position is not kept; every showing places the panel again.
    EXPECT_EQ(panel.pos(), right_edge());
}

TEST_F(TransparentFloatingWindowTest, DraggingStopsAtTheScreenEdges)
{
    panel.switch_visibility();
    // The press lands 30 px right of and 40 px below the corner, so the move to (-500, -500) asks
    // for (-530, -540). That is clamped to the screen's top-left corner.
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, QPoint(30, 40), panel.pos() + QPoint(30, 40));
    EXPECT_TRUE(panel.dragging());
    mouse(QEvent::MouseMove, Qt::LeftButton, QPoint(), QPoint(-500, -500));
    EXPECT_EQ(panel.pos(), QPoint(0, 0));
    // A far move asks for a corner well past the bottom right, and the panel stops with its whole
    // width and its unfolded 140 px height still on screen.
    mouse(QEvent::MouseMove, Qt::LeftButton, QPoint(), QPoint(100000, 100000));
    EXPECT_EQ(panel.pos(), QPoint(screen().width() - panel.width(), screen().height() - 140));
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(), QPoint(100000, 100000));
    EXPECT_FALSE(panel.dragging());
    const QPoint rest = panel.pos();
    // After the release, a move with no button held must leave the panel where it rests.
    mouse(QEvent::MouseMove, Qt::NoButton, QPoint(), QPoint(10, 10));
    EXPECT_EQ(panel.pos(), rest);

    // Only the left button drags.
    mouse(QEvent::MouseButtonPress, Qt::RightButton, QPoint(1, 1), rest + QPoint(1, 1));
    EXPECT_FALSE(panel.dragging());
}

} // namespace
