/*
 * Tests the widget helpers in kvt: the style sheet text `set_color` writes for each kind of colour
 * value, the arithmetic of `centered_position` and its use by `center_window` on real windows, and
 * `set_live_text`, which must change a label's text without asking for a new layout unless the
 * text needs more room. Each test builds its own widgets, so nothing is shared between them.
 * `LayoutRequests` is an event filter that counts the layout requests a window receives.
 */
#include "widget_helpers.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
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

    // Four forms mean "no colour" and must leave an empty sheet: "default", an empty string, no
    // value, and a palette colour read from "default".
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
        // The sheet is reset before every case with both a background and a colour. A case
        // expecting "" thus shows that the whole sheet is replaced, background included.
        label.setStyleSheet(QStringLiteral("background: red; color: blue"));
        c.apply(&label);
        EXPECT_EQ(label.styleSheet(), c.expect);
    }
}

TEST(CenterWindow, PositionRoundsHalvesDownAlsoOffScreen)
{
    // Worked cases on 800x600: for 300x200, (800-300)/2=250 and (600-200)/2=200. For 301x201,
    // 249.5 and 199.5 round down to 249 and 199. For 900x700, -50. For 901x701, -50.5 becomes -51,
    // so rounding is downward and not toward zero as plain integer division would give.
    const QRect screen(0, 0, 800, 600);

    struct Case
    {
        QSize size;
        QPoint expect;
    };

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
    // The window is maximized first, so the test also shows that `center_window` takes it out of
    // the maximized state before sizing it.
    window.showMaximized();
    kvt::center_window(&window, 400, 300);
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(window.geometry().size(), QSize(400, 300));
    EXPECT_EQ(window.geometry().topLeft(), kvt::centered_position(screen, QSize(400, 300)));

    QWidget hidden;
    hidden.resize(120, 90);
    // Called with no size on a window never shown, it keeps the current 120x90 and only moves it.
    kvt::center_window(&hidden);
    EXPECT_EQ(hidden.size(), QSize(120, 90));
    EXPECT_EQ(hidden.pos(), kvt::centered_position(screen, QSize(120, 90)));
}

/// Counts the layout requests that reach a window.
class LayoutRequests : public QObject
{
public:
    int count = 0;

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::LayoutRequest)
            ++count;
        // Returns false, so the event still reaches the window; the filter only counts.
        return false;
    }
};

TEST(SetLiveText, TextsThatFitLayNothingOutALongerOneGrowsTheLabelInPlace)
{
    QWidget window;
    auto* grid = new QGridLayout(&window);
    auto* name = new QLabel(QStringLiteral("Frequency:"));
    auto* value = new QLabel(QStringLiteral("0 KHz"));
    grid->addWidget(name, 0, 0);
    grid->addWidget(value, 0, 1);
    grid->setColumnStretch(1, 1);
    window.resize(400, 80);
    window.show();
    // The first text sets the label's starting width. The left edge and vertical centre measured
    // afterwards are the reference for every case below.
    kvt::set_live_text(value, QStringLiteral("123.45 KHz"));
    // Delivers any posted layout request now, so it is counted within the case that caused it.
    QCoreApplication::sendPostedEvents();
    const int left = value->x();
    const int middle = value->geometry().center().y();

    struct Case
    {
        const char* text;
        bool lays_out;
    };

    // Only "12345.678 KHz (long)" is wider than any text before it. "1 KHz" after it must not
    // shrink the label back through a new layout. Every case checks that the text is not cut, the
    // left edge does not move, and the centre stays within 1 px.
    const std::vector<Case> cases { { "123.45 KHz", false }, { "9 KHz", false },
        { "12.3 KHz", false }, { "12345.678 KHz (long)", true }, { "1 KHz", false } };
    LayoutRequests requests;
    // The filter is installed only after the window is shown and settled, so the layout requests
    // from its first show are not counted.
    window.installEventFilter(&requests);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        requests.count = 0;
        kvt::set_live_text(value, QString::fromLatin1(c.text));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(value->text(), QString::fromLatin1(c.text));
        EXPECT_EQ(requests.count > 0, c.lays_out);
        EXPECT_GE(value->width(), value->sizeHint().width()) << "text cut";
        EXPECT_GE(value->height(), value->sizeHint().height());
        EXPECT_EQ(value->x(), left) << "text moved";
        EXPECT_NEAR(value->geometry().center().y(), middle, 1);
    }

    // A larger font: the next text, though short, is not cut.
    QFont large = value->font();
    // Tripling the font raises the size hint although "2 KHz" is shorter than earlier texts; the
    // label must still grow to fit it.
    large.setPointSizeF(large.pointSizeF() * 3);
    value->setFont(large);
    kvt::set_live_text(value, QStringLiteral("2 KHz"));
    QCoreApplication::sendPostedEvents();
    EXPECT_GE(value->width(), value->sizeHint().width());
    EXPECT_GE(value->height(), value->sizeHint().height());
}

} // namespace
