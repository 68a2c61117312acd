// The frameless kit's title bar: a strip laid over the top of a frameless window with the
// minimise, maximise, full-screen and close buttons drawn as vector icons. Dragging it moves the
// window, double-clicking it maximises (unless forbidden). GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

namespace kvt {

class FramelessWindow;

/// Per-state look of a title-bar button: state ("normal", "hover", "pressed", "disabled") to
/// properties; "color" is the icon colour (QColor), "background" an optional fill (QColor).
/// States left out are derived from "normal".
using ButtonStyle = QMap<QString, QVariantMap>;

class TitleBarButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Kind { Minimize, Maximize, FullScreen, Close };

    TitleBarButton(Kind kind, QWidget* parent);

    Kind kind() const { return kind_; }

    /// Merges the given states into the button's style and repaints.
    void set_style(const ButtonStyle& style);
    /// The icon colour of a state, after deriving what the style leaves out.
    QColor icon_colour(const QString& state) const;
    /// The state the button is drawn in now.
    QString current_state() const;
    /// Draws the "restore" form of the maximise and full-screen icons.
    void set_restore_icon(bool restore);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QVariant state_property(const QString& state, const QString& key) const;

    Kind kind_;
    ButtonStyle style_;
    bool hovered_ = false;
    bool restore_ = false;
};

class TitleBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 32;

    /// A bar for `window`; it becomes the window's child. The window installs it with
    /// FramelessWindow::set_title_bar, which also keeps it across the window's width.
    explicit TitleBar(QWidget* window);

    TitleBarButton* minimize_button() const { return minimize_; }

    TitleBarButton* maximize_button() const { return maximize_; }

    TitleBarButton* full_screen_button() const { return full_screen_; }

    TitleBarButton* close_button() const { return close_; }

    void set_minimize_enabled(bool enabled) { minimize_->setEnabled(enabled); }

    void set_maximize_enabled(bool enabled) { maximize_->setEnabled(enabled); }

    void set_full_screen_enabled(bool enabled) { full_screen_->setEnabled(enabled); }

    void set_close_enabled(bool enabled) { close_->setEnabled(enabled); }

    /// Enables or disables all four buttons at once.
    void set_buttons_enabled(bool enabled);

    /// Allows or forbids maximising by double-clicking the bar (allowed by default).
    void set_double_click_maximize(bool allowed) { double_click_maximize_ = allowed; }

    bool double_click_maximize() const { return double_click_maximize_; }

    /// Applies one style to all four buttons.
    void set_buttons_style(const ButtonStyle& style);

    /// The window the bar moves and resizes; set by FramelessWindow when installed.
    FramelessWindow* frameless() const;
    void attach(FramelessWindow* frameless);
    /// Follows the window's state: restore icons while maximised or full screen.
    void update_state_icons();

    /// Width of the button group at the right end.
    int buttons_width() const;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void layout_buttons();
    void handle_minimize();
    void handle_maximize();
    void handle_full_screen();
    void handle_close();

    QWidget* window_;
    QPointer<FramelessWindow> frameless_;
    TitleBarButton* minimize_;
    TitleBarButton* maximize_;
    TitleBarButton* full_screen_;
    TitleBarButton* close_;
    bool double_click_maximize_ = true;
    bool press_pending_ = false;
    QPoint press_global_;
};

} // namespace kvt
