/*
 * Draws and drives the caption buttons of a frameless window's title bar. TitleBarButton works out
 * its colours for each state ("normal", "hover", "pressed", "disabled") from a merged style map,
 * falling back to the palette and to built-in tints, and paints its icon as vector strokes.
 * TitleBar owns four buttons, lines them up at its right end on every resize, and sends their
 * clicks to the attached FramelessWindow or, when none is attached, straight to the window's show
 * calls. Dragging the bar hands the move to the FramelessWindow once the pointer passes the drag
 * distance, so drags do nothing until attach has run.
 */
#include "title_bar.h"

#include "frameless_window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kvt {

namespace {

    // Width of one button; buttons_width is four times this (160 px), and layout_buttons steps by
    // the same amount.
    constexpr int kButtonWidth = 40;
    // Side of the square each icon is drawn in, centred in the button.
    constexpr double kIconSize = 10.0;

    // State names and property keys used both for style_ lookups and by current_state; callers'
    // ButtonStyle keys must match them exactly.
    const QString kNormal = QStringLiteral("normal");
    const QString kHover = QStringLiteral("hover");
    const QString kPressed = QStringLiteral("pressed");
    const QString kDisabled = QStringLiteral("disabled");
    const QString kColor = QStringLiteral("color");
    const QString kBackground = QStringLiteral("background");

    // Works on its own copy, so the caller's colour keeps its alpha.
    QColor with_alpha(QColor c, int alpha)
    {
        c.setAlpha(alpha);
        return c;
    }

} // namespace

TitleBarButton::TitleBarButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind)
{
    // NoFocus keeps a click from taking keyboard focus away from the window's content; WA_Hover
    // makes Qt repaint on hover enter and leave.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
}

// Merges key by key: a state's given properties overwrite only those keys, and other keys and
// states already set stay. For example, an existing "hover" with color and background, merged with
// {"hover": {color}}, keeps its background. operator[] creates states not yet present.
void TitleBarButton::set_style(const ButtonStyle& style)
{
    for (auto it = style.cbegin(); it != style.cend(); ++it) {
        QVariantMap& props = style_[it.key()];
        for (auto p = it.value().cbegin(); p != it.value().cend(); ++p)
            props.insert(p.key(), p.value());
    }
    update();
}

// Gives an invalid QVariant when either the state or the key is absent.
QVariant TitleBarButton::state_property(const QString& state, const QString& key) const
{
    const auto it = style_.constFind(state);
    if (it == style_.cend())
        return {};
    return it->value(key);
}

// Order of choice: the state's own "color"; otherwise a colour derived from the normal one (the
// style's normal "color", else the palette's WindowText). Disabled gets that colour at alpha 90,
// Close on hover or press gets white, and everything else gets the normal colour unchanged.
QColor TitleBarButton::icon_colour(const QString& state) const
{
    const QVariant own = state_property(state, kColor);
    // Validity is checked as well as convertibility, so a value that converts to an invalid colour
    // falls through to the derived colour.
    if (own.canConvert<QColor>() && own.value<QColor>().isValid())
        return own.value<QColor>();
    QColor normal = palette().color(QPalette::WindowText);
    const QVariant given = state_property(kNormal, kColor);
    if (given.canConvert<QColor>() && given.value<QColor>().isValid())
        normal = given.value<QColor>();
    if (state == kDisabled)
        return with_alpha(normal, 90);
    if (kind_ == Kind::Close && (state == kHover || state == kPressed))
        return QColor(255, 255, 255);
    return normal;
}

// Priority is disabled, then pressed, then hover. A disabled button under the pointer therefore
// still draws as disabled.
QString TitleBarButton::current_state() const
{
    if (!isEnabled())
        return kDisabled;
    if (isDown())
        return kPressed;
    if (hovered_)
        return kHover;
    return kNormal;
}

// Repaints only when the form actually changes.
void TitleBarButton::set_restore_icon(bool restore)
{
    if (restore_ == restore)
        return;
    restore_ = restore;
    update();
}

// The height follows TitleBar::kHeight, so the buttons fill the bar from top to bottom.
QSize TitleBarButton::sizeHint() const
{
    return { kButtonWidth, TitleBar::kHeight };
}

// hovered_ is tracked here because current_state reads it instead of asking Qt.
void TitleBarButton::enterEvent(QEvent* event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TitleBarButton::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TitleBarButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QString state = current_state();

    // A default QColor is invalid, so the normal and disabled states get no fill unless the style
    // gives one.
    QColor background;
    const QVariant own_background = state_property(state, kBackground);
    if (own_background.canConvert<QColor>() && own_background.value<QColor>().isValid()) {
        background = own_background.value<QColor>();
    } else if (state == kHover || state == kPressed) {
        // Close uses a red fill at alpha 230 on hover and 255 when pressed. The other buttons use
        // the normal icon colour at alpha 40 on hover and 70 when pressed.
        background = kind_ == Kind::Close
            ? QColor(232, 17, 35, state == kHover ? 230 : 255)
            : with_alpha(icon_colour(kNormal), state == kHover ? 40 : 70);
    }
    if (background.isValid())
        p.fillRect(rect(), background);

    // Square caps and miter joins keep line ends and rectangle corners sharp.
    QPen pen(icon_colour(state), 1.0);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);

    // Half-pixel centre: one-pixel strokes land on whole pixels and stay crisp.
    const QPointF c(width() / 2 + 0.5, height() / 2 + 0.5);
    // For a 40×32 button, c is (20.5, 16.5) after integer halving, and the box runs from (15.5,
    // 11.5) to (25.5, 21.5).
    const QRectF box(c.x() - kIconSize / 2, c.y() - kIconSize / 2, kIconSize, kIconSize);
    switch (kind_) {
    case Kind::Minimize:
        p.drawLine(QPointF(box.left(), c.y()), QPointF(box.right(), c.y()));
        break;
    case Kind::Maximize:
        if (restore_) {
            // The restore form draws a front square shrunk 2.5 px from the top and right. The path
            // traces only the edges of a second square, offset up and right, that the front one
            // does not cover.
            const QRectF front = box.adjusted(0, 2.5, -2.5, 0);
            p.drawRect(front);
            QPainterPath back;
            back.moveTo(box.left() + 2.5, box.top() + 2.5);
            back.lineTo(box.left() + 2.5, box.top());
            back.lineTo(box.right(), box.top());
            back.lineTo(box.right(), box.bottom() - 2.5);
            back.lineTo(box.right() - 2.5, box.bottom() - 2.5);
            p.drawPath(back);
        } else {
            p.drawRect(box);
        }
        break;
    case Kind::FullScreen: {
        // Corner brackets: outward to enter full screen, inward to leave it.
        const double arm = 3.5;
        // The corners run clockwise from the top left. sx and sy point each arm inward along the
        // box edges.
        const QPointF corners[4] = { box.topLeft(), box.topRight(), box.bottomRight(),
            box.bottomLeft() };
        const double sx[4] = { 1, -1, -1, 1 };
        const double sy[4] = { 1, 1, -1, -1 };
        for (int i = 0; i < 4; ++i) {
            QPointF k = corners[i];
            double dx = sx[i] * arm;
            double dy = sy[i] * arm;
            // In the restore form the elbow moves 3.5 px diagonally inside and the arms flip, so
            // they end on the box edges instead of starting there.
            if (restore_) {
                k += QPointF(dx, dy);
                dx = -dx;
                dy = -dy;
            }
            QPainterPath path;
            path.moveTo(k.x() + dx, k.y());
            path.lineTo(k);
            path.lineTo(k.x(), k.y() + dy);
            p.drawPath(path);
        }
        break;
    }
    case Kind::Close:
        p.drawLine(box.topLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomLeft());
        break;
    }
}

// The buttons are children of the bar, and the window becomes its parent. frameless_ stays null
// until attach.
TitleBar::TitleBar(QWidget* window)
    : QWidget(window), window_(window),
      minimize_(new TitleBarButton(TitleBarButton::Kind::Minimize, this)),
      maximize_(new TitleBarButton(TitleBarButton::Kind::Maximize, this)),
      full_screen_(new TitleBarButton(TitleBarButton::Kind::FullScreen, this)),
      close_(new TitleBarButton(TitleBarButton::Kind::Close, this))
{
    setFixedHeight(kHeight);
    connect(minimize_, &QAbstractButton::clicked, this, &TitleBar::handle_minimize);
    connect(maximize_, &QAbstractButton::clicked, this, &TitleBar::handle_maximize);
    connect(full_screen_, &QAbstractButton::clicked, this, &TitleBar::handle_full_screen);
    connect(close_, &QAbstractButton::clicked, this, &TitleBar::handle_close);
    // Laid out once now; resizeEvent repeats this whenever the bar's width changes.
    layout_buttons();
}

void TitleBar::set_buttons_enabled(bool enabled)
{
    for (TitleBarButton* b : { minimize_, maximize_, full_screen_, close_ })
        b->setEnabled(enabled);
}

void TitleBar::set_buttons_style(const ButtonStyle& style)
{
    for (TitleBarButton* b : { minimize_, maximize_, full_screen_, close_ })
        b->set_style(style);
}

FramelessWindow* TitleBar::frameless() const
{
    return frameless_;
}

// frameless_ is a QPointer, so it reads as null once that window is destroyed. The icons are
// refreshed at once to match the current state.
void TitleBar::attach(FramelessWindow* frameless)
{
    frameless_ = frameless;
    update_state_icons();
}

void TitleBar::update_state_icons()
{
    if (!window_)
        return;
    const bool full = window_->isFullScreen();
    // Maximise shows its restore form only when maximised and not full screen, so in full screen
    // only the full-screen button shows restore.
    maximize_->set_restore_icon(window_->isMaximized() && !full);
    full_screen_->set_restore_icon(full);
}

int TitleBar::buttons_width() const
{
    // Four buttons of 40 px each, 160 in all.
    return 4 * kButtonWidth;
}

QSize TitleBar::sizeHint() const
{
    return { buttons_width(), kHeight };
}

void TitleBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layout_buttons();
}

void TitleBar::layout_buttons()
{
    // Right-aligned: for an 800 px bar, x runs 640, 680, 720, 760 for minimise, maximise, full
    // screen and close. raise keeps each button above the bar's other children.
    int x = width() - buttons_width();
    for (TitleBarButton* b : { minimize_, maximize_, full_screen_, close_ }) {
        b->setGeometry(x, 0, kButtonWidth, kHeight);
        b->raise();
        x += kButtonWidth;
    }
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    // Presses other than the left button go to the base class and start nothing.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The move starts on the first drag, so that a double-click still reaches us.
    press_pending_ = true;
    // Kept as the origin that start_move receives once the drag begins.
    press_global_ = event->globalPos();
    event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event)
{
    // Without an attached FramelessWindow, moves are only passed on and the window stays put.
    if (!(event->buttons() & Qt::LeftButton) || !frameless_) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    if (press_pending_) {
        // Under the platform's drag distance, the press stays pending and nothing moves.
        if ((event->globalPos() - press_global_).manhattanLength()
            < QApplication::startDragDistance())
            return;
        press_pending_ = false;
        // A true result skips drag_to for this event only. press_pending_ is already cleared, so
        // every later move goes to drag_to.
        if (frameless_->start_move(press_global_))
            return;
    }
    frameless_->drag_to(event->globalPos());
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    // end_move is called on every release, whether or not a move was started.
    press_pending_ = false;
    if (frameless_)
        frameless_->end_move();
    QWidget::mouseReleaseEvent(event);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Clearing the pending press keeps movement after a double-click from starting a drag.
    press_pending_ = false;
    // The event is accepted even when maximising by double-click is forbidden.
    if (event->button() == Qt::LeftButton && double_click_maximize_)
        handle_maximize();
    event->accept();
}

void TitleBar::handle_minimize()
{
    // Minimise always goes to the window itself, never through FramelessWindow.
    window_->showMinimized();
}

void TitleBar::handle_maximize()
{
    // An attached FramelessWindow handles the toggle; otherwise the window's maximised state picks
    // showNormal or showMaximized.
    if (frameless_) {
        frameless_->toggle_maximized();
    } else if (window_->isMaximized()) {
        window_->showNormal();
    } else {
        window_->showMaximized();
    }
}

void TitleBar::handle_full_screen()
{
    if (frameless_) {
        frameless_->toggle_full_screen();
    } else if (window_->isFullScreen()) {
        window_->showNormal();
    } else {
        window_->showFullScreen();
    }
}

void TitleBar::handle_close()
{
    // Goes through the window's normal close handling, so its close events still run.
    window_->close();
}

} // namespace kvt
