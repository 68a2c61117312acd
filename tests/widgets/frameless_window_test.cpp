/*
 * Tests FramelessWindow: the frame flag it sets on three window kinds, the title bar's place above
 * the content, and window-state changes through double-clicks and the bar's buttons. It also
 * covers the helper's own dragging, edge resizing and resize cursors. Drags and resizes use
 * synthetic mouse events sent straight to the bar or to the window handle, and those two tests run
 * only on the offscreen platform. State changes are awaited with qWaitFor, since a window manager
 * may apply them later.
 */
#include "custom_title_bar.h"
#include "frameless_window.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>
#include <memory>

namespace {

// Builds a mouse event with explicit local and global points and delivers it synchronously with
// sendEvent, so its effect can be checked on the next line.
void send_mouse(QObject* target, QEvent::Type type, const QPoint& local, const QPoint& global,
    Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// Adding the frameless flag keeps each window's type: a QDialog stays Qt::Dialog and a QMainWindow
// stays Qt::Window.
TEST(FramelessWindow, RemovesTheFrameAndKeepsTheWindowType)
{
    QWidget plain;
    kvt::FramelessWindow a(&plain);
    EXPECT_TRUE(plain.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(plain.isWindow());

    QDialog dialog;
    kvt::FramelessWindow b(&dialog);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.windowType(), Qt::Dialog);

    QMainWindow main;
    kvt::FramelessWindow c(&main);
    EXPECT_TRUE(main.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(main.windowType(), Qt::Window);
}

// A shown main window with a frameless helper and a title bar, as the program's windows have.
class FramelessWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<QMainWindow>();
        frameless = new kvt::FramelessWindow(window.get());
        bar = new CustomTitleBar(window.get(), "KVT");
        frameless->set_title_bar(bar);
        window->setCentralWidget(new QLabel("content"));
        window->setMinimumSize(300, 200);
        // 600 x 400 at (100, 100). The resize table's grips are written for this size, and the 300
        // x 200 minimum is where the minimum cases stop.
        window->setGeometry(100, 100, 600, 400);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    std::unique_ptr<QMainWindow> window;
    kvt::FramelessWindow* frameless = nullptr;
    CustomTitleBar* bar = nullptr;
};

TEST_F(FramelessWindowTest, TitleBarSpansTheTopAboveTheContent)
{
    // The bar is kHeight tall and as wide as the window, and it follows a resize to 800.
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 600, kvt::TitleBar::kHeight));
    window->resize(800, 450);
    EXPECT_EQ(bar->width(), 800);
    // Content made after the bar does not cover it.
    window->setCentralWidget(new QLabel("newer content"));
    // 5 px in from the right end of the 800 px bar lands on the close button.
    EXPECT_EQ(window->childAt(QPoint(10, 5)), bar->label());
    EXPECT_EQ(window->childAt(QPoint(800 - 5, 5)), bar->close_button());
}

TEST_F(FramelessWindowTest, DoubleClickMaximisesUnlessForbidden)
{
    // A window manager confirms a state change later: wait for the new size, not only the flag.
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window->isMaximized() && window->width() > 600; }, 3000));
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !window->isMaximized() && window->width() == 600; }, 3000));

    bar->set_double_click_maximize(false);
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(100, 10));
    // After double-click maximise is disabled, a 50 ms wait gives any late state change time to
    // show before the checks.
    QTest::qWait(50);
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->width(), 600);
}

TEST_F(FramelessWindowTest, ButtonsMaximiseRestoreAndGoFullScreen)
{
    QTest::mouseClick(bar->maximize_button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, 2000));
    // While maximised, edges_at reports no edges, even at the top-left corner.
    EXPECT_EQ(frameless->edges_at(QPoint(1, 1)), Qt::Edges()) << "no resizing while maximised";

    QTest::mouseClick(bar->full_screen_button(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isFullScreen(); }, 2000));
    // Leaving full screen goes back to maximised, where it came from.
    QTest::mouseClick(bar->full_screen_button(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window->isFullScreen() && window->isMaximized(); }, 2000));

    QTest::mouseClick(bar->maximize_button(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isMaximized(); }, 2000));

    QTest::mouseClick(bar->close_button(), Qt::LeftButton);
    // The close button hides the window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 2000));
}

// Our own move and resize run where the platform refuses them, as the offscreen one does; a
// window manager would take synthetic presses as the start of its own move instead.
bool platform_refuses_system_moves()
{
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

TEST_F(FramelessWindowTest, DraggingTheBarMovesTheWindow)
{
    if (!platform_refuses_system_moves())
        GTEST_SKIP() << "the platform moves windows itself";
    // Two moves of one drag. Only the offset from the press to the last move, (60, 45), is applied
    // to the window.
    const QPoint start = window->pos();
    const QPoint local(200, 12);
    const QPoint global = bar->mapToGlobal(local);
    send_mouse(bar, QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton);
    send_mouse(bar, QEvent::MouseMove, local + QPoint(30, 20), global + QPoint(30, 20),
        Qt::NoButton, Qt::LeftButton);
    send_mouse(bar, QEvent::MouseMove, local + QPoint(60, 45), global + QPoint(60, 45),
        Qt::NoButton, Qt::LeftButton);
    send_mouse(bar, QEvent::MouseButtonRelease, local + QPoint(60, 45), global + QPoint(60, 45),
        Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(window->pos(), start + QPoint(60, 45));

    // A small jitter is a click, not a move.
    send_mouse(bar, QEvent::MouseButtonPress, local, bar->mapToGlobal(local), Qt::LeftButton,
        Qt::LeftButton);
    send_mouse(bar, QEvent::MouseMove, local + QPoint(1, 0), bar->mapToGlobal(local) + QPoint(1, 0),
        Qt::NoButton, Qt::LeftButton);
    send_mouse(bar, QEvent::MouseButtonRelease, local, bar->mapToGlobal(local), Qt::LeftButton,
        Qt::NoButton);
    EXPECT_EQ(window->pos(), start + QPoint(60, 45));
}

struct ResizeCase
{
    const char* name;
    QPoint grip; // in window coordinates, for a 600 x 400 window
    QPoint drag;
    QRect expected; // relative to the start geometry's top-left
};

TEST_F(FramelessWindowTest, EdgesAndCornersResize)
{
    // For example, the left grip at x = 1 dragged 40 right moves x by 40 and narrows the window to
    // 600 - 40 = 560, keeping the right edge in place. Dragged 500 right, the left edge stops at
    // the 300 px minimum, so x moves only 300. Dragging the right edge 500 left likewise stops at
    // width 300.
    const ResizeCase cases[] = {
        { "right", { 598, 200 }, { 50, 0 }, { 0, 0, 650, 400 } },
        { "bottom", { 300, 398 }, { 0, 30 }, { 0, 0, 600, 430 } },
        { "left_keeps_right_edge", { 1, 200 }, { 40, 0 }, { 40, 0, 560, 400 } },
        { "top_left_corner", { 1, 1 }, { -20, -10 }, { -20, -10, 620, 410 } },
        { "bottom_right_corner", { 598, 398 }, { 25, 35 }, { 0, 0, 625, 435 } },
        { "stops_at_minimum", { 598, 200 }, { -500, 0 }, { 0, 0, 300, 400 } },
        { "left_stops_at_minimum", { 1, 200 }, { 500, 0 }, { 300, 0, 300, 400 } },
    };
    if (!platform_refuses_system_moves())
        GTEST_SKIP() << "the platform resizes windows itself";
    QWindow* handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before each case, so every grip and expected rectangle refers to the same 600 x
        // 400 start.
        window->setGeometry(100, 100, 600, 400);
        const QRect start = window->geometry();
        const QPoint global = start.topLeft() + c.grip;
        // Press, move and release go to the QWindow handle, at the grip's window coordinates, not
        // to a child widget.
        send_mouse(
            handle, QEvent::MouseButtonPress, c.grip, global, Qt::LeftButton, Qt::LeftButton);
        send_mouse(handle, QEvent::MouseMove, c.grip + c.drag, global + c.drag, Qt::NoButton,
            Qt::LeftButton);
        send_mouse(handle, QEvent::MouseButtonRelease, c.grip + c.drag, global + c.drag,
            Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(window->geometry(), c.expected.translated(start.topLeft()));
    }
}

TEST_F(FramelessWindowTest, HoverOverAnEdgeShowsAResizeCursor)
{
    QWindow* handle = window->windowHandle();
    const QPoint global = window->geometry().topLeft();
    send_mouse(handle, QEvent::MouseMove, { 598, 200 }, global + QPoint(598, 200), Qt::NoButton,
        Qt::NoButton);
    // The right edge gives the horizontal cursor, the bottom-right corner the diagonal one, and
    // the middle the arrow.
    EXPECT_EQ(window->cursor().shape(), Qt::SizeHorCursor);
    send_mouse(handle, QEvent::MouseMove, { 598, 398 }, global + QPoint(598, 398), Qt::NoButton,
        Qt::NoButton);
    EXPECT_EQ(window->cursor().shape(), Qt::SizeFDiagCursor);
    send_mouse(handle, QEvent::MouseMove, { 300, 200 }, global + QPoint(300, 200), Qt::NoButton,
        Qt::NoButton);
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);

    frameless->set_resizable(false);
    // With resizing turned off, no edges are reported even on the right edge.
    EXPECT_EQ(frameless->edges_at({ 598, 200 }), Qt::Edges());
}

} // namespace
