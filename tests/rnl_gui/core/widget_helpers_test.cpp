/*
 * Checks two widget helpers. set_color replaces a widget's whole style sheet with a single "color:
 * …" rule, or clears the sheet for "default", an empty name or an absent palette colour.
 * centered_position places a size at the middle of a screen rectangle, and center_window applies
 * that placement.
 */
#include "widget_helpers.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

TEST(SetColor, WritesTheColourOrClearsTheStyleSheet)
{
    QLabel label;

    struct Case
    {
        const char* name;
        std::function<void(QWidget*)> apply;
        QString expect;
    };

    const std::vector<Case> cases {
        { "triple", [](QWidget* w) { kvt::set_color(w, 255, 165, 0); }, "color: rgb(255,165,0)" },
        { "name", [](QWidget* w) { kvt::set_color(w, QStringLiteral("firebrick")); },
            "color: firebrick" },
        { "palette text",
            [](QWidget* w) { kvt::set_color(w, kvt::PaletteColor::from_text("#00ff00")); },
            "color: #00ff00" },
        { "default", [](QWidget* w) { kvt::set_color(w, QStringLiteral("default")); }, "" },
        { "empty", [](QWidget* w) { kvt::set_color(w, QString()); }, "" },
        { "none", [](QWidget* w) { kvt::set_color(w, std::optional<kvt::PaletteColor>()); }, "" },
        { "palette default",
            [](QWidget* w) { kvt::set_color(w, kvt::PaletteColor::from_text("default")); }, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sheet is reset before each case so that both outcomes can be seen. The expected
        // strings show the background rule is dropped as well, not merged.
        label.setStyleSheet(QStringLiteral("background: red; color: blue"));
        c.apply(&label);
        EXPECT_EQ(label.styleSheet(), c.expect);
    }
}

TEST(CenterWindow, PositionRoundsHalvesDownAlsoOffScreen)
{
    const QRect screen(0, 0, 800, 600);

    struct Case
    {
        QSize size;
        QPoint expect;
    };

    // On the 800×600 screen, 300 wide gives (800-300)/2 = 250. 301 gives 249.5, which becomes 249.
    // 901 gives -50.5, which becomes -51, so halves go down even when the window is larger than
    // the screen.
    const std::vector<Case> cases {
        { { 300, 200 }, { 250, 200 } },
        { { 301, 201 }, { 249, 199 } },
        { { 900, 700 }, { -50, -50 } },
        { { 901, 701 }, { -51, -51 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        EXPECT_EQ(kvt::centered_position(screen, c.size), c.expect);
    }
}

TEST(CenterWindow, GivesTheRequestedSizeCentredOnThePrimaryScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget window;
    window.resize(100, 80);
    // Maximizing first shows that center_window leaves the maximized state and applies the
    // requested size.
    window.showMaximized();
    kvt::center_window(&window, 400, 300);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.geometry().size(), QSize(400, 300));
    EXPECT_EQ(window.geometry().topLeft(), kvt::centered_position(screen, QSize(400, 300)));

    QWidget hidden;
    hidden.resize(120, 90);
    // Without a size argument the widget keeps its current 120×90 and is only moved, even though
    // it was never shown.
    kvt::center_window(&hidden);
    EXPECT_EQ(hidden.size(), QSize(120, 90));
    EXPECT_EQ(hidden.pos(), kvt::centered_position(screen, QSize(120, 90)));
}

} // namespace
