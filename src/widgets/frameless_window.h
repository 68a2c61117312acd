// The frameless kit's window helper. Held by a QWidget, QDialog or QMainWindow (composition:
// the window keeps one as a child object), it removes the native frame, lays a title bar over
// the window's top and lets the user move the window by the bar and resize it from every edge
// and corner. The platform does the move and resize where it can (QWindow::startSystemMove,
// startSystemResize); where it refuses, the helper moves and resizes the window itself.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QWindow;

namespace kvt {

class TitleBar;

class FramelessWindow : public QObject
{
    Q_OBJECT

public:
    /// Makes `window` frameless (keeping its window type) and becomes its child.
    explicit FramelessWindow(QWidget* window);
    ~FramelessWindow() override;

    QWidget* window() const { return window_; }

    /// Installs `bar` at the top of the window, across its width and above its content.
    /// The bar becomes the window's child; a previous bar is left to its owner.
    void set_title_bar(TitleBar* bar);
    TitleBar* title_bar() const;
    /// Puts the title bar above content added after it was installed.
    void raise_title_bar();

    /// Resizing from the edges (on by default); off for fixed-size boxes.
    void set_resizable(bool resizable) { resizable_ = resizable; }

    bool resizable() const { return resizable_; }

    /// Width of the grip along each edge, in pixels.
    void set_border_width(int px) { border_ = px; }

    int border_width() const { return border_; }

    void toggle_maximized();
    void toggle_full_screen();

    /// The bar's drag, from a press at `global_pos`. Returns true when the platform took it.
    bool start_move(const QPoint& global_pos);
    /// Fallback move while the platform does not move the window itself.
    void drag_to(const QPoint& global_pos);
    void end_move();

    /// Which edges a point in window coordinates lies on (empty inside, maximised or full screen).
    Qt::Edges edges_at(const QPoint& pos) const;
    /// Starts a resize from `edges`; the platform's where it can, otherwise our own.
    bool start_resize(Qt::Edges edges, const QPoint& global_pos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool filter_window_event(QEvent* event);
    void watch_window_handle();
    void layout_bar();
    void resize_to(const QPoint& global_pos);
    void update_cursor(Qt::Edges edges);

    QWidget* window_;
    QPointer<TitleBar> bar_;
    QPointer<QWindow> handle_;
    bool resizable_ = true;
    int border_ = 6;
    bool was_maximized_ = false; // before full screen

    // Our own move and resize, when the platform refuses them.
    bool moving_ = false;
    QPoint move_offset_;
    Qt::Edges resizing_;
    QRect resize_start_geometry_;
    QPoint resize_start_pos_;
    bool cursor_set_ = false;
};

} // namespace kvt
