// The floating monitor (instance FloatingWindow): a small always-on-top, frameless,
// half-transparent panel repeating the live voltage, current and power. Hidden until the main
// window's button shows it; fed by the main window's readout timer. GUI thread only.
#pragma once

#include <QFont>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>

class QFrame;
class QLabel;
class QMenu;

namespace kvt {
class Setting;
}

class TransparentFloatingWindow : public QWidget
{
    Q_OBJECT

public:
    /// The narrowest the panel gets; wider when a value or caption needs it.
    static constexpr int kWidth = 75;
    static constexpr int kTextMarginPx = 4;
    static constexpr int kUnfoldedHeight = 140;
    static constexpr int kFoldedHeight = 80;
    /// Opacity in hundredths, so wheel steps stay exact.
    static constexpr int kShownOpacityPct = 95;
    static constexpr int kMinOpacityPct = 10;
    static constexpr int kMaxOpacityPct = 100;
    static constexpr int kOpacityStepPct = 10;

    /// Takes the caption and value colours from the dark palette of `setting`, once.
    explicit TransparentFloatingWindow(kvt::Setting& setting, QWidget* parent = nullptr);
    ~TransparentFloatingWindow() override;

    /// "05.123 V": 3 decimals, zero-padded to 6 characters, then a blank and the unit.
    static QString format_value(double value, const QString& unit);
    /// As format_value, but from 100 W on with 2 decimals ("123.46 W").
    static QString format_power(double watts);
    /// 75 px wide, or as wide as the widest value (with its unit) or caption needs in the
    /// labels' fonts, which are what the system has for the family asked for.
    void fit_width();

    /// The opacity the panel keeps (0.1 to 1.0).
    double opacity() const { return opacity_pct_ / 100.0; }

    bool labels_visible() const { return labels_visible_; }

    bool dragging() const { return dragging_; }

    /// The right-click menu: fold or unfold, and close. Owned by the caller.
    std::unique_ptr<QMenu> make_context_menu();

    QLabel* title_label() const { return title_; }

    QLabel* voltage_caption() const { return captions_[0]; }

    QLabel* current_caption() const { return captions_[1]; }

    QLabel* power_caption() const { return captions_[2]; }

    QLabel* voltage_label() const { return values_[0]; }

    QLabel* current_label() const { return values_[1]; }

    QLabel* power_label() const { return values_[2]; }

public slots:
    /// Volts, amps and watts into the three value labels; also while hidden.
    void update_values(double V, double A, double W);
    /// Hides a visible panel; places a hidden one at the right edge of the primary screen and
    /// shows it.
    void switch_visibility();
    /// Folds or unfolds the three captions (140 or 80 px high).
    void switch_label_visibility();
    /// Right edge of the primary screen, vertically centred, opacity back to 0.95.
    void center_window();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void set_opacity_pct(int pct);

    QFont caption_font_;
    QFont value_font_;
    QFrame* frame_;
    QLabel* title_;
    QLabel* captions_[3];
    QLabel* values_[3];

    bool labels_visible_ = true;
    bool dragging_ = false;
    QPoint drag_offset_;
    int screen_width_ = 0;
    int screen_height_ = 0;
    int opacity_pct_ = kShownOpacityPct;
};
