/*
 * CustomMessageBox runs its own modal loop inside the constructor, so each test first makes a
 * BoxDriver whose step acts on the box once it is visible. The constructor returns when the step
 * closes the box, and the checks then read result(), the captured log lines or values the step
 * stored. The cases cover which ways out count as yes, button order and overridden texts, and
 * extra actions that close or keep the box. They also cover the disabled title bar, timers firing
 * during the loop, plain-text rendering and the font taken from global_font.
 */
#include "box_driver.h"
#include "custom_message_box.h"
#include "custom_title_bar.h"
#include "global_font.h"
#include "kvt_log.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Collects the button texts in the order buttons() returns them.
QStringList texts(const QList<QPushButton*>& buttons)
{
    QStringList out;
    for (QPushButton* b : buttons)
        out << b->text();
    return out;
}

// A failing ASSERT_LT returns only from this helper. The box then stays open until BoxDriver's 5 s
// limit rejects it.
void click(CustomMessageBox& box, int index)
{
    ASSERT_LT(index, box.buttons().size());
    QTest::mouseClick(box.buttons().at(index), Qt::LeftButton);
}

// One way of leaving the box: question or plain box, how many extra actions, the step that closes
// it, and the expected result().
struct WayOutCase
{
    const char* name;
    bool question;
    int extra_actions;
    std::function<void(CustomMessageBox&)> leave;
    bool expected;
};

class CustomMessageBoxWayOut : public ::testing::TestWithParam<WayOutCase>
{
};

TEST_P(CustomMessageBoxWayOut, AnswersTrueOnlyForYesOrOk)
{
    const WayOutCase& c = GetParam();
    kvt::BoxActions actions;
    int ran = 0;
    for (int i = 0; i < c.extra_actions; ++i)
        actions.append({ QString("extra %1").arg(i), [&ran] {
                            ++ran;
                            return true;
                        } });
    // The driver must exist before the box, because the box's constructor does not return until
    // the box is closed.
    BoxDriver driver(c.leave);
    CustomMessageBox box(nullptr, "title", "message", c.question, actions);
    EXPECT_TRUE(driver.ran());
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(box.result(), c.expected);
}

// Index 0 is Yes or OK, and in a question box index 1 is No. Extras follow the standard buttons,
// so index 2 is the only extra in QuestionExtraActionCloses but the second of two in
// PlainExtraActionCloses. Hiding or closing from outside also gives false.
INSTANTIATE_TEST_SUITE_P(CustomMessageBox, CustomMessageBoxWayOut,
    ::testing::Values(
        WayOutCase { "QuestionYes", true, 0, [](CustomMessageBox& b) { click(b, 0); }, true },
        WayOutCase { "QuestionNo", true, 0, [](CustomMessageBox& b) { click(b, 1); }, false },
        WayOutCase { "QuestionEscape", true, 0,
            [](CustomMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, false },
        WayOutCase {
            "QuestionExtraActionCloses", true, 1, [](CustomMessageBox& b) { click(b, 2); }, false },
        WayOutCase {
            "QuestionHiddenFromOutside", true, 0, [](CustomMessageBox& b) { b.hide(); }, false },
        WayOutCase { "QuestionClosedByWindowManager", true, 0,
            [](CustomMessageBox& b) { b.close(); }, false },
        WayOutCase { "PlainOk", false, 0, [](CustomMessageBox& b) { click(b, 0); }, true },
        WayOutCase { "PlainEscape", false, 0,
            [](CustomMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, false },
        WayOutCase {
            "PlainExtraActionCloses", false, 2, [](CustomMessageBox& b) { click(b, 2); }, false }),
    [](const auto& info) { return std::string(info.param.name); });

// Each driver lives in its own block and stops with it, so the first driver's timer never acts on
// the second box.
TEST(CustomMessageBox, QuestionHelperGivesTrueOnlyForYes)
{
    {
        BoxDriver driver([](CustomMessageBox& b) { click(b, 0); });
        EXPECT_TRUE(CustomMessageBox::question(nullptr, "t", "switch on?"));
    }
    {
        BoxDriver driver([](CustomMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); });
        EXPECT_FALSE(CustomMessageBox::question(nullptr, "t", "switch on?"));
    }
}

struct OrderCase
{
    const char* name;
    bool question;
    QStringList extras;
    QStringList overrides;
    QStringList expected;
};

TEST(CustomMessageBox, ButtonOrderAndOverrideTexts)
{
    // Overrides replace the standard button texts from the left, one per entry: one override
    // renames only Yes, two rename Yes and No. Extras keep their own texts after them.
    const OrderCase cases[] = {
        { "plain", false, {}, {}, { "确定" } },
        { "question", true, {}, {}, { "是", "否" } },
        { "plain_extras", false, { "A", "B" }, {}, { "确定", "A", "B" } },
        { "question_extras", true, { "A", "B" }, {}, { "是", "否", "A", "B" } },
        { "plain_override", false, { "A" }, { "好的" }, { "好的", "A" } },
        { "question_one_override", true, {}, { "开" }, { "开", "否" } },
        { "question_two_overrides", true, { "A" }, { "开", "关" }, { "开", "关", "A" } },
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        kvt::BoxActions actions;
        for (const QString& e : c.extras)
            actions.append({ e, [] { return true; } });
        QStringList seen;
        QList<int> xs;
        BoxDriver driver([&](CustomMessageBox& b) {
            seen = texts(b.buttons());
            for (QPushButton* p : b.buttons())
                xs << p->mapTo(&b, QPoint(0, 0)).x();
            b.reject();
        });
        CustomMessageBox box(nullptr, "t", "m", c.question, actions, c.overrides);
        EXPECT_EQ(seen, c.expected);
        for (int i = 1; i < xs.size(); ++i)
            EXPECT_GT(xs.at(i), xs.at(i - 1)) << "buttons stand left to right in order";
    }
}

TEST(CustomMessageBox, ActionReturningFalseKeepsTheBoxOpen)
{
    int calls = 0;
    // Returns false on the first click and true on the second, so the first click leaves the box
    // open and the second closes it.
    kvt::BoxActions actions { { "open folder", [&calls] { return ++calls >= 2; } } };
    bool open_after_first = false;
    BoxDriver driver([&](CustomMessageBox& b) {
        click(b, 1);
        open_after_first = b.isVisible();
        click(b, 1);
    });
    CustomMessageBox box(nullptr, "t", "m", false, actions);
    EXPECT_TRUE(open_after_first);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(box.isVisible());
}

TEST(CustomMessageBox, ThrowingActionIsLoggedAndKeepsTheBoxOpen)
{
    kvt::BoxActions actions { { "boom",
        []() -> bool { throw std::runtime_error("folder gone"); } } };
    bool open_after = false;
    kvt::log::capture_start();
    BoxDriver driver([&](CustomMessageBox& b) {
        // Yes and No take indexes 0 and 1, so index 2 is the throwing action.
        click(b, 2); // after Yes and No
        open_after = b.isVisible();
        QTest::keyClick(&b, Qt::Key_Escape);
    });
    CustomMessageBox box(nullptr, "t", "m", true, actions);
    // Capture stops after the box has closed. The test then looks for a line starting with
    // "error|" that contains the exception text.
    const auto lines = kvt::log::capture_stop();
    EXPECT_TRUE(open_after);
    EXPECT_FALSE(box.result());
    bool logged = false;
    for (const std::string& l : lines)
        logged =
            logged || (l.rfind("error|", 0) == 0 && l.find("folder gone") != std::string::npos);
    EXPECT_TRUE(logged);
}

// Every title-bar button is disabled, and clicking them or double-clicking the bar changes no
// window state. The title is both the bar's label and the window title, and the box is frameless
// and application-modal.
TEST(CustomMessageBox, TitleBarOffersNoWayOutAndDoesNotMaximise)
{
    bool checked = false;
    BoxDriver driver([&](CustomMessageBox& b) {
        CustomTitleBar* bar = b.title_bar();
        ASSERT_NE(bar, nullptr);
        for (kvt::TitleBarButton* btn : { bar->minimize_button(), bar->maximize_button(),
                 bar->full_screen_button(), bar->close_button() }) {
            EXPECT_FALSE(btn->isEnabled());
            QTest::mouseClick(btn, Qt::LeftButton);
        }
        QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(20, 10));
        EXPECT_TRUE(b.isVisible());
        EXPECT_FALSE(b.isMaximized());
        EXPECT_FALSE(b.isFullScreen());
        EXPECT_FALSE(b.isMinimized());
        EXPECT_EQ(bar->label()->text(), "Bootloader");
        EXPECT_EQ(b.windowTitle(), "Bootloader");
        EXPECT_TRUE(b.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(b.windowModality(), Qt::ApplicationModal);
        checked = true;
        b.accept();
    });
    CustomMessageBox box(nullptr, "Bootloader", "m", true);
    EXPECT_TRUE(checked);
}

TEST(CustomMessageBox, TimersKeepFiringWhileOpen)
{
    QTimer tick;
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    // A 2 ms timer must reach 5 ticks within 3 s while the step waits inside the box's loop, which
    // shows that the loop keeps processing events.
    tick.start(2);
    bool waited = false;
    BoxDriver driver([&](CustomMessageBox& b) {
        waited = QTest::qWaitFor([&ticks] { return ticks >= 5; }, 3000);
        b.accept();
    });
    CustomMessageBox box(nullptr, "t", "m");
    EXPECT_TRUE(waited);
    EXPECT_GE(ticks, 5);
}

TEST(CustomMessageBox, TextsArePlainAndLinesAreNotWrapped)
{
    const QString markup = "<b>not bold</b>\n<a href='x'>link</a>";
    const QString long_line = QString("长").repeated(120);
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    Qt::TextFormat title_format = Qt::AutoText;
    QFont font;
    QFont button_font;
    int box_width = 0;
    int line_width = 0;
    BoxDriver driver([&](CustomMessageBox& b) {
        shown = b.message_label()->text();
        format = b.message_label()->textFormat();
        title_format = b.title_bar()->label()->textFormat();
        font = b.message_label()->font();
        button_font = b.buttons().at(0)->font();
        EXPECT_FALSE(b.message_label()->wordWrap());
        EXPECT_EQ(b.message_label()->alignment(), Qt::AlignCenter);
        b.reject();
    });
    // The box keeps the font taken on first use, not a later application font.
    const QFont app_font = QApplication::font();
    const QFont shared = global_font();
    QFont later = app_font;
    later.setPointSize(app_font.pointSize() + 7);
    // The application font is raised by 7 points before the box is built and restored afterwards.
    // The box's font must still equal global_font and differ in size from the raised font.
    QApplication::setFont(later);
    CustomMessageBox box(nullptr, "<i>t</i>", markup);
    QApplication::setFont(app_font);
    EXPECT_EQ(global_font().toString(), shared.toString());
    EXPECT_NE(font.pointSize(), later.pointSize());
    EXPECT_EQ(shown, markup);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(title_format, Qt::PlainText);
    EXPECT_EQ(font.toString(), global_font().toString());
    EXPECT_EQ(button_font.toString(), global_font().toString());

    BoxDriver wide([&](CustomMessageBox& b) {
        box_width = b.width();
        line_width = QFontMetrics(b.message_label()->font()).horizontalAdvance(long_line);
        b.reject();
    });
    CustomMessageBox long_box(nullptr, "t", long_line);
    // The box must be at least 28 px wider than the unwrapped 120-character line.
    EXPECT_GE(box_width, line_width + 28);
}

} // namespace
