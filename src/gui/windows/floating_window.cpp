/*
 * Shows an always-on-top translucent panel with a title and three caption/value label pairs for
 * voltage, current and power. Their colours are read once from the "dark" palette. The width is
 * fixed from the font metrics of the widest sample texts, and the height switches between unfolded
 * and folded when the captions are toggled. A left drag moves the panel inside the screen size
 * last measured by center_window. A double click folds it, the wheel changes opacity in 10 %
 * steps, and a right click opens a fold/close menu.
 */
#include "floating_window.h"

#include "setting.h"
#include "widget_helpers.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace {

const QString kFontFamily = QStringLiteral("Sarasa Fixed SC SemiBold");

int floor_half(int v)
{
    // Rounds toward negative infinity, unlike integer division: 7 gives 3, -7 gives -4, -6 gives
    // -3.
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

// A clamp that tolerates an upper bound below the lower one (a panel wider than the screen).
int bound(int lo, int v, int hi)
{
    // With hi = -20 and v = 50 the result is 0: the lower bound wins, so the panel sticks to the
    // left or top edge.
    return std::max(lo, std::min(v, hi));
}

} // namespace

TransparentFloatingWindow::TransparentFloatingWindow(kvt::Setting& setting, QWidget* parent)
    : QWidget(parent), caption_font_(kFontFamily, 10), value_font_(kFontFamily, 12)
{
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QStringLiteral("KVT  Floating Monitor"));
    set_opacity_pct(kShownOpacityPct);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    frame_ = new QFrame(this);
    // The frame's alpha of 100 of 255 tints only the background. Window opacity dims the whole
    // panel on top of that.
    frame_->setStyleSheet(QStringLiteral("QFrame { background-color: rgba(17, 17, 21, 100); }"));
    outer->addWidget(frame_);

    auto* inner = new QVBoxLayout(frame_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);

    title_ = new QLabel(QStringLiteral(" KVT  "), frame_);
    title_->setFont(caption_font_);
    kvt::set_color(title_, QStringLiteral("rgb(200, 200, 200)"));
    inner->addWidget(title_, 0, Qt::AlignCenter);

    // Index 0 is voltage, 1 is current and 2 is power, which the accessors and update_values rely
    // on.
    const QString caption_texts[3] = { tr("电压 U"), tr("电流 I"), tr("功率 P") };
    const char* colour_keys[3] = { "general_red", "general_green", "general_blue" };
    for (int i = 0; i < 3; ++i) {
        const auto colour =
            setting.get_color(QString::fromLatin1(colour_keys[i]), QStringLiteral("dark"));
        captions_[i] = new QLabel(caption_texts[i], frame_);
        captions_[i]->setFont(caption_font_);
        kvt::set_color(captions_[i], colour);
        inner->addWidget(captions_[i]);
        values_[i] = new QLabel(frame_);
        values_[i]->setFont(value_font_);
        kvt::set_color(values_[i], colour);
        inner->addWidget(values_[i]);
    }

    setFixedHeight(kUnfoldedHeight);
    // This runs after the labels exist because fit_width reads their fonts and texts.
    fit_width();
    update_values(0.0, 0.0, 0.0);
}

void TransparentFloatingWindow::fit_width()
{
    int width = kWidth;
    // -10.0 formats as "-10.000 V": seven characters before the unit, longer than the zero-padded
    // six. Power below 100 W takes the same path, and "123.46 W" is shorter still.
    const QString widest[3] = { format_value(-10.0, QStringLiteral("V")),
        format_value(-10.0, QStringLiteral("A")), format_power(-10.0) };
    for (int i = 0; i < 3; ++i) {
        const QFontMetrics value(values_[i]->font());
        width = std::max(width, value.horizontalAdvance(widest[i]) + kTextMarginPx);
        // The current text is measured too, so a value wider than the samples still fits at the
        // moment of this call.
        width = std::max(width, value.horizontalAdvance(values_[i]->text()) + kTextMarginPx);
        const QFontMetrics caption(captions_[i]->font());
        width = std::max(width, caption.horizontalAdvance(captions_[i]->text()) + kTextMarginPx);
    }
    setFixedWidth(width);
}

TransparentFloatingWindow::~TransparentFloatingWindow() = default;

QString TransparentFloatingWindow::format_value(double value, const QString& unit)
{
    // %06.3f pads with zeros to six characters including the point: 5.123 gives "05.123" and 0
    // gives "00.000". Negative values and values from 100 on come out longer.
    return QString::asprintf("%06.3f ", value) + unit;
}

QString TransparentFloatingWindow::format_power(double watts)
{
    // Decided on the unrounded value: 99.9996 still gets three decimals.
    if (watts >= 100.0)
        return QString::asprintf("%06.2f W", watts);
    return format_value(watts, QStringLiteral("W"));
}

void TransparentFloatingWindow::update_values(double V, double A, double W)
{
    values_[0]->setText(format_value(V, QStringLiteral("V")));
    values_[1]->setText(format_value(A, QStringLiteral("A")));
    values_[2]->setText(format_power(W));
}

void TransparentFloatingWindow::switch_visibility()
{
    // A shown panel is closed. A hidden one is placed afresh each time it shows, so a dragged
    // position does not survive hiding.
    if (isVisible()) {
        close();
        return;
    }
    center_window();
    show();
}

void TransparentFloatingWindow::switch_label_visibility()
{
    labels_visible_ = !labels_visible_;
    for (QLabel* caption : captions_)
        caption->setVisible(labels_visible_);
    setFixedHeight(labels_visible_ ? kUnfoldedHeight : kFoldedHeight);
}

void TransparentFloatingWindow::center_window()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // No primary screen gives an empty rectangle, so both sizes become 0.
    const QRect geometry = screen ? screen->geometry() : QRect();
    screen_width_ = geometry.width();
    screen_height_ = geometry.height();
    // For a 1920 x 1080 screen and a 75 x 140 panel this gives x = 1920 - 75 - 10 = 1835 and y =
    // 540 - 70 = 470.
    move(screen_width_ - width() - 10, floor_half(screen_height_) - floor_half(height()));
    set_opacity_pct(kShownOpacityPct);
}

void TransparentFloatingWindow::set_opacity_pct(int pct)
{
    // From 95, one step up clamps to 100. Steps down go 85, 75 and so on until they clamp at 10.
    opacity_pct_ = std::clamp(pct, kMinOpacityPct, kMaxOpacityPct);
    setWindowOpacity(opacity_pct_ / 100.0);
}

std::unique_ptr<QMenu> TransparentFloatingWindow::make_context_menu()
{
    // The menu has this window as its Qt parent, but the unique_ptr deletes it. Qt removes a
    // deleted child from its parent, so it is not deleted twice.
    auto menu = std::make_unique<QMenu>(this);
    // The text follows the fold state at the moment the menu is built.
    QAction* fold = menu->addAction(labels_visible_ ? tr("折叠") : tr("展开"));
    connect(fold, &QAction::triggered, this, &TransparentFloatingWindow::switch_label_visibility);
    QAction* close_action = menu->addAction(tr("关闭"));
    connect(close_action, &QAction::triggered, this, &QWidget::close);
    return menu;
}

void TransparentFloatingWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // The press point inside the panel is kept so the grab point stays under the cursor while
        // moving.
        drag_offset_ = event->pos();
    }
    QWidget::mousePressEvent(event);
}

void TransparentFloatingWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_) {
        const QPoint target = event->globalPos() - drag_offset_;
        // Clamped to the size stored by center_window. Before its first call both sizes are 0, so
        // a drag holds the panel at (0, 0).
        move(bound(0, target.x(), screen_width_ - width()),
            bound(0, target.y(), screen_height_ - height()));
    }
    QWidget::mouseMoveEvent(event);
}

void TransparentFloatingWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void TransparentFloatingWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    switch_label_visibility();
    event->accept();
}

void TransparentFloatingWindow::wheelEvent(QWheelEvent* event)
{
    // Any upward delta is one step up whatever its size; zero or downward deltas step down.
    const int step = event->angleDelta().y() > 0 ? kOpacityStepPct : -kOpacityStepPct;
    set_opacity_pct(opacity_pct_ + step);
    event->accept();
}

void TransparentFloatingWindow::contextMenuEvent(QContextMenuEvent* event)
{
    const auto menu = make_context_menu();
    // exec blocks until the menu closes. The menu is destroyed when it goes out of scope.
    menu->exec(event->globalPos());
    event->accept();
}
