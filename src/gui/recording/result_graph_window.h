// The result graph window (single instance DialogResult): shows a data curve handed over by
// the main window's display_data_signal, the moving operating point of highlight_point_signal,
// and a least-squares polynomial fit of the curve with its formula. Frameless with the
// program's title bar. GUI thread only.
#pragma once

#include <QDialog>
#include <QPen>
#include <QString>
#include <QVector>

#include <vector>

class CustomTitleBar;
class QCPGraph;
class QCPItemStraightLine;
class QCustomPlot;
class QLabel;
class QPushButton;
class QSpinBox;

namespace kvt {
class FramelessWindow;
class Setting;
class ThemeHooks;
} // namespace kvt

class ResultGraphWindow : public QDialog
{
    Q_OBJECT

public:
    /// Colours come from `setting`'s palette (line1, line2); with `hooks` the data pen follows
    /// theme switches.
    explicit ResultGraphWindow(
        kvt::Setting& setting, kvt::ThemeHooks* hooks = nullptr, QWidget* parent = nullptr);

    /// Recolours the data pen with the current theme's line1 (the fit pen keeps its colour).
    void apply_theme();

    /// The formula text of a fit, coefficients highest power first.
    static QString format_fit_result(const std::vector<double>& coefficients);

    QCustomPlot* plot_widget;
    QCPGraph* curve;
    QPen pen;
    QCPGraph* curve_fit;
    QPen fit_pen;
    QSpinBox* spinBoxFit;
    QLabel* labelFitResult;
    QPushButton* btnSwapAxes; ///< "X/Y"
    CustomTitleBar* title_bar;

    QVector<double> x_data;
    QVector<double> y_data;
    QString x_label, y_label, x_unit, y_unit, title;

    /// The highlight lines, null before the first highlight and after a new display.
    QCPItemStraightLine* highlight_v = nullptr;
    QCPItemStraightLine* highlight_h = nullptr;

public slots:
    /// Shows (x, y) with axis titles and units; `flag` true hides the axis swap. A hidden window
    /// goes back to degree 0 and is shown centred at 800 x 600; a shown one keeps its degree,
    /// place and size.
    void showData(const QVector<double>& x, const QVector<double>& y, const QString& x_label,
        const QString& y_label, const QString& x_unit, const QString& y_unit, const QString& title,
        bool flag);
    /// Marks (x, y) with a vertical and a horizontal line, replacing the previous ones.
    void highlightPoint(double x, double y);
    /// Recomputes the fit of the shown data at spinBoxFit's degree.
    void update_fit_result(int ignored = 0);

private:
    void swap_axes();
    void apply_axis_titles();
    /// Raises and activates the window when it shows.
    void bring_to_front();
    void remove_highlight();
    QColor palette_color(const char* key, const QColor& fallback) const;

    kvt::Setting& setting_;
    kvt::FramelessWindow* frameless_;
};
