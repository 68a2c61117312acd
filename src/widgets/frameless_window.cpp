/*
 * Makes a widget a frameless window and handles its title bar, moving and resizing. It filters two
 * objects. The QWidget's events keep the bar across the top and above later children. The native
 * QWindow's mouse events turn presses near the edges into resizes, either handed to the platform
 * or done here with resizing_, resize_start_geometry_ and resize_start_pos_. start_move, drag_to
 * and end_move form the bar's move path, with the same platform-first order.
 */
#include "frameless_window.h"

#include "title_bar.h"

#include <QChildEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>

namespace kvt {

FramelessWindow::FramelessWindow(QWidget* window) : QObject(window), window_(window)
{
    // Qt::Window is added so that a child widget becomes a top-level window. The helper is the
    // window's QObject child, so it is deleted with it.
    Qt::WindowFlags flags = window->windowFlags() | Qt::FramelessWindowHint;
    if (!(flags & Qt::Window))
        flags |= Qt::Window;
    window->setWindowFlags(flags);
    window->installEventFilter(this);
    // The native handle may not exist yet; the Show and WinIdChange events try again.
    watch_window_handle();
}

FramelessWindow::~FramelessWindow() = default;

void FramelessWindow::set_title_bar(TitleBar* bar)
{
    // bar_ is a QPointer, so a bar deleted elsewhere reads as null, and every use checks it.
    bar_ = bar;
    if (!bar)
        return;
    if (bar->parentWidget() != window_)
        bar->setParent(window_);
    bar->attach(this);
    layout_bar();
    bar->show();
    bar->raise();
}

TitleBar* FramelessWindow::title_bar() const
{
    return bar_;
}

void FramelessWindow::raise_title_bar()
{
    if (bar_)
        bar_->raise();
}

void FramelessWindow::toggle_maximized()
{
    // In full screen the maximise toggle does nothing; toggle_full_screen restores the state saved
    // in was_maximized_.
    if (window_->isFullScreen())
        return;
    if (window_->isMaximized())
        window_->showNormal();
    else
        window_->showMaximized();
}

void FramelessWindow::toggle_full_screen()
{
    if (window_->isFullScreen()) {
        if (was_maximized_)
            window_->showMaximized();
        else
            window_->showNormal();
    } else {
        was_maximized_ = window_->isMaximized();
        window_->showFullScreen();
    }
}

bool FramelessWindow::start_move(const QPoint& global_pos)
{
    if (window_->isMaximized() || window_->isFullScreen())
        return false;
    // If the platform accepts the move, nothing is tracked here. Otherwise drag_to keeps the
    // pressed point under the cursor. Example: a window at (100,100) pressed at (130,110) gives an
    // offset of (30,10), so drag_to(230,160) moves it to (200,150).
    if (handle_ && handle_->startSystemMove())
        return true;
    moving_ = true;
    move_offset_ = global_pos - window_->frameGeometry().topLeft();
    return false;
}

void FramelessWindow::drag_to(const QPoint& global_pos)
{
    if (moving_)
        window_->move(global_pos - move_offset_);
}

void FramelessWindow::end_move()
{
    moving_ = false;
}

Qt::Edges FramelessWindow::edges_at(const QPoint& pos) const
{
    Qt::Edges edges;
    if (!resizable_ || window_->isMaximized() || window_->isFullScreen())
        return edges;
    // Equal minimum and maximum sizes mean a fixed-size window, which gets no grips.
    if (window_->minimumSize() == window_->maximumSize())
        return edges;
    const QRect r = window_->rect();
    if (!r.contains(pos))
        return edges;
    // Example with border_ 6 and width 400: rect().right() is 399, so x 0 to 5 is the left grip
    // and 394 to 399 the right. A corner sets two edges.
    if (pos.x() < r.left() + border_)
        edges |= Qt::LeftEdge;
    if (pos.x() > r.right() - border_)
        edges |= Qt::RightEdge;
    if (pos.y() < r.top() + border_)
        edges |= Qt::TopEdge;
    if (pos.y() > r.bottom() - border_)
        edges |= Qt::BottomEdge;
    return edges;
}

bool FramelessWindow::start_resize(Qt::Edges edges, const QPoint& global_pos)
{
    if (!edges)
        return false;
    // A platform resize leaves resizing_ empty, so filter_window_event lets the following moves
    // and the release pass through.
    if (handle_ && handle_->startSystemResize(edges))
        return true;
    resizing_ = edges;
    resize_start_geometry_ = window_->geometry();
    resize_start_pos_ = global_pos;
    return false;
}

void FramelessWindow::resize_to(const QPoint& global_pos)
{
    const QPoint d = global_pos - resize_start_pos_;
    const QRect start = resize_start_geometry_;
    // The minimum is at least 1x1. The upper clamp bound is raised to at least the minimum because
    // std::clamp needs its low bound not above its high one.
    const QSize min = window_->minimumSize().expandedTo(QSize(1, 1));
    const QSize max = window_->maximumSize();
    int left = start.left();
    int top = start.top();
    int width = start.width();
    int height = start.height();
    if (resizing_ & Qt::LeftEdge)
        width = start.width() - d.x();
    if (resizing_ & Qt::RightEdge)
        width = start.width() + d.x();
    if (resizing_ & Qt::TopEdge)
        height = start.height() - d.y();
    if (resizing_ & Qt::BottomEdge)
        height = start.height() + d.y();
    // Example: start geometry (100,100,400,300), left edge, cursor moved 300 right. Width 100 is
    // clamped to a 200 minimum, and left becomes 100+400-200 = 300, so the right edge stays at
    // 500.
    width = std::clamp(width, min.width(), std::max(min.width(), max.width()));
    height = std::clamp(height, min.height(), std::max(min.height(), max.height()));
    // Dragging the left or top edge keeps the opposite edge where it was.
    if (resizing_ & Qt::LeftEdge)
        left = start.left() + start.width() - width;
    if (resizing_ & Qt::TopEdge)
        top = start.top() + start.height() - height;
    window_->setGeometry(left, top, width, height);
}

void FramelessWindow::update_cursor(Qt::Edges edges)
{
    if (!edges) {
        // Only a cursor this helper set is unset, so a cursor the window chose itself is left
        // alone.
        if (cursor_set_)
            window_->unsetCursor();
        cursor_set_ = false;
        return;
    }
    Qt::CursorShape shape = Qt::SizeAllCursor;
    const bool left = edges & Qt::LeftEdge;
    const bool right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge;
    const bool bottom = edges & Qt::BottomEdge;
    if ((left && top) || (right && bottom))
        shape = Qt::SizeFDiagCursor;
    else if ((right && top) || (left && bottom))
        shape = Qt::SizeBDiagCursor;
    else if (left || right)
        shape = Qt::SizeHorCursor;
    else
        shape = Qt::SizeVerCursor;
    window_->setCursor(shape);
    cursor_set_ = true;
}

void FramelessWindow::watch_window_handle()
{
    QWindow* h = window_->windowHandle();
    // The handle is null before the native window exists, and the same handle is never filtered
    // twice.
    if (!h || h == handle_)
        return;
    if (handle_)
        handle_->removeEventFilter(this);
    handle_ = h;
    h->installEventFilter(this);
}

void FramelessWindow::layout_bar()
{
    if (bar_)
        bar_->setGeometry(0, 0, window_->width(), bar_->height());
}

bool FramelessWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Window events are only observed and always passed on by returning false.
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Resize:
            layout_bar();
            break;
        case QEvent::Show:
        case QEvent::WinIdChange:
            watch_window_handle();
            layout_bar();
            raise_title_bar();
            break;
        case QEvent::WindowStateChange:
            if (bar_)
                bar_->update_state_icons();
            break;
        case QEvent::ChildAdded:
            // Content added after the bar would otherwise cover it.
            if (bar_ && static_cast<QChildEvent*>(event)->child() != bar_)
                bar_->raise();
            break;
        default:
            break;
        }
        return false;
    }
    // The QWindow's events reach this filter before the widgets do; returning true consumes them.
    if (watched == handle_)
        return filter_window_event(event);
    return false;
}

bool FramelessWindow::filter_window_event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (resizing_) {
            resize_to(me->globalPos());
            return true;
        }
        // The cursor follows the grips only while no button is held, so it does not change during
        // a drag.
        if (me->buttons() == Qt::NoButton)
            update_cursor(edges_at(me->pos()));
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        const Qt::Edges edges = edges_at(me->pos());
        if (!edges)
            return false;
        // The press is consumed whether the platform or the fallback does the resize, so the
        // widget under the grip never sees it.
        start_resize(edges, me->globalPos());
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (resizing_) {
            resizing_ = {};
            return true;
        }
        return false;
    case QEvent::Leave:
        // During a fallback resize the cursor may leave the window, and the resize cursor stays
        // until release.
        if (!resizing_)
            update_cursor({});
        return false;
    default:
        return false;
    }
}

} // namespace kvt
