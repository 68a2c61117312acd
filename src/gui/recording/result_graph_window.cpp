/*
 * Builds a non-modal frameless dialog that plots one data curve, a polynomial fit of it and an
 * optional crosshair. showData stores the x/y values, labels and units, draws the curve and refits
 * it. swap_axes exchanges the two columns and does the same. update_fit_result runs on every
 * spinner change, new data and axis swap; it samples the fitted polynomial at 1000 points across
 * the x range into a second graph. Colours come from the setting's line1 and line2 entries, with
 * fixed fallbacks, and theme hooks redo the background and the data pen.
 */
#include "result_graph_window.h"

#include "kvt_log.h"
#include "kvt_loggers.h"
#include "number_format.h"
#include "polynomial_fit.h"
#include "rnl_custom.h"
#include "setting.h"
#include "theme.h"
#include "widget_helpers.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>

namespace {

using kvt::gui_recording_log;

const QString kWindowTitle = QStringLiteral("KVT  Result Graph Window");

// For example, "Voltage" with unit "V" gives "Voltage (V)"; an empty unit leaves the title bare.
QString axis_title(const QString& title, const QString& unit)
{
    return unit.isEmpty() ? title : title + QStringLiteral(" (") + unit + QLatin1Char(')');
}

} // namespace

ResultGraphWindow::ResultGraphWindow(kvt::Setting& setting, kvt::ThemeHooks* hooks, QWidget* parent)
    : QDialog(parent), setting_(setting)
{
    setWindowTitle(kWindowTitle);
    setModal(false);
    frameless_ = new kvt::FramelessWindow(this);
    title_bar = kvt::install_dialog_title_bar(this, frameless_, kWindowTitle);

    auto* layout = new QVBoxLayout(this);
    auto* room = new QLabel(this); // under the title bar
    room->setFixedHeight(25);
    layout->addWidget(room);

    plot_widget = new QCustomPlot(this);
    plot_widget->setBackground(Qt::NoBrush);
    kvt::apply_theme_background(plot_widget);
    plot_widget->xAxis->grid()->setVisible(true);
    plot_widget->yAxis->grid()->setVisible(true);
    plot_widget->xAxis->setLabel(QStringLiteral("X-Axis"));
    plot_widget->yAxis->setLabel(QStringLiteral("Y-Axis"));
    // These fixed colours are used when the palette has no line1/line2 entry, a default one or an
    // invalid one (see palette_color).
    pen = QPen(palette_color("line1", QColor(0x34, 0xC7, 0x59)), 2);
    fit_pen = QPen(palette_color("line2", QColor(0x00, 0x7A, 0xFF)), 2);
    curve = plot_widget->addGraph();
    curve->setPen(pen);
    curve_fit = plot_widget->addGraph();
    curve_fit->setPen(fit_pen);
    layout->addWidget(plot_widget, 1);

    auto* row = new QHBoxLayout();
    btnSwapAxes = new QPushButton(QStringLiteral("X/Y"), this);
    auto* degree_label =
        new QLabel(QCoreApplication::translate("ResultGraphWindow", "多项式拟合次数:"), this);
    spinBoxFit = new QSpinBox(this);
    // Degree 0 means no fit: update_fit_result shows N/A and clears the fit graph for it.
    spinBoxFit->setRange(0, 8);
    spinBoxFit->setValue(0);
    labelFitResult = new QLabel(QStringLiteral("N/A"), this);
    labelFitResult->setTextFormat(Qt::PlainText);
    labelFitResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    degree_label->setFont(global_font());
    labelFitResult->setFont(global_font());
    row->addWidget(btnSwapAxes);
    row->addWidget(degree_label);
    row->addWidget(spinBoxFit);
    row->addWidget(labelFitResult, 1);
    layout->addLayout(row);
    frameless_->raise_title_bar();

    connect(spinBoxFit, qOverload<int>(&QSpinBox::valueChanged), this,
        &ResultGraphWindow::update_fit_result);
    connect(btnSwapAxes, &QPushButton::clicked, this, &ResultGraphWindow::swap_axes);
    if (hooks) {
        // On a theme change only the background and the data pen are redone; fit_pen keeps the
        // colour it got here.
        hooks->add(this, [this](const kvt::ThemeChange&) {
            kvt::apply_theme_background(plot_widget);
            apply_theme();
        });
    }
}

QColor ResultGraphWindow::palette_color(const char* key, const QColor& fallback) const
{
    // The palette colour wins only when it exists, is not marked default and converts to a valid
    // QColor; otherwise the caller's fallback is returned.
    const auto c = setting_.get_color(QString::fromLatin1(key));
    if (c && !c->is_default() && c->to_qcolor().isValid())
        return c->to_qcolor();
    return fallback;
}

void ResultGraphWindow::apply_theme()
{
    // The pen's current colour is the fallback, so a theme without its own line1 leaves the curve
    // as it was.
    pen.setColor(palette_color("line1", pen.color()));
    curve->setPen(pen);
    plot_widget->replot(QCustomPlot::rpQueuedReplot);
}

QString ResultGraphWindow::format_fit_result(const std::vector<double>& coefficients)
{
    return kvt::format_polynomial(coefficients);
}

void ResultGraphWindow::showData(const QVector<double>& x, const QVector<double>& y,
    const QString& x_label_, const QString& y_label_, const QString& x_unit_,
    const QString& y_unit_, const QString& title_, bool flag)
{
    x_data = x;
    y_data = y;
    x_label = x_label_;
    y_label = y_label_;
    x_unit = x_unit_;
    y_unit = y_unit_;
    title = title_;
    curve->setData(x_data, y_data);
    apply_axis_titles();
    curve->rescaleAxes(); // the data alone: the old fit is still on the plot
    title_bar->set_name(title);
    setWindowTitle(title);
    // Swapping only makes sense for two measured columns, so the caller hides the button with flag
    // true.
    btnSwapAxes->setVisible(!flag);
    remove_highlight();
    // Measured before show() so that only a window that was hidden gets its degree reset. The
    // blocker stops valueChanged from fitting the new data twice.
    const bool was_hidden = !isVisible();
    if (was_hidden) {
        const QSignalBlocker block(spinBoxFit); // recomputed just below
        spinBoxFit->setValue(0);
    }
    update_fit_result();
    if (was_hidden) {
        show();
        kvt::center_window(this, 800, 600);
        bring_to_front();
        // Shown from a question box's answer: when that box closes, the window system gives
        // the main window the focus back, after this call. Come to the front once more then.
        QTimer::singleShot(0, this, [this] { bring_to_front(); });
    }
    plot_widget->replot();
}

void ResultGraphWindow::bring_to_front()
{
    if (!isVisible())
        return;
    raise();
    activateWindow();
}

void ResultGraphWindow::apply_axis_titles()
{
    plot_widget->xAxis->setLabel(axis_title(x_label, x_unit));
    plot_widget->yAxis->setLabel(axis_title(y_label, y_unit));
}

void ResultGraphWindow::swap_axes()
{
    std::swap(x_data, y_data);
    std::swap(x_label, y_label);
    std::swap(x_unit, y_unit);
    // alreadySorted false makes the graph sort the points by their new keys, because swapped data
    // is generally not ordered by x.
    curve->setData(x_data, y_data, false);
    apply_axis_titles();
    remove_highlight();
    curve->rescaleAxes();
    update_fit_result();
}

void ResultGraphWindow::remove_highlight()
{
    // removeItem deletes the item inside the plot. Nulling the pointer stops a later call from
    // removing it a second time.
    for (QCPItemStraightLine** line : { &highlight_v, &highlight_h }) {
        if (*line)
            plot_widget->removeItem(*line);
        *line = nullptr;
    }
}

void ResultGraphWindow::highlightPoint(double x, double y)
{
    remove_highlight();
    const QPen line_pen(palette_color("line2", QColor(0x00, 0x7A, 0xFF)), 1);
    // A straight item is infinite through its two points. (x, 0) and (x, 1) give the vertical line
    // at x; (0, y) and (1, y) give the horizontal line at y.
    highlight_v = new QCPItemStraightLine(plot_widget);
    highlight_v->point1->setCoords(x, 0.0);
    highlight_v->point2->setCoords(x, 1.0);
    highlight_h = new QCPItemStraightLine(plot_widget);
    highlight_h->point1->setCoords(0.0, y);
    highlight_h->point2->setCoords(1.0, y);
    for (QCPItemStraightLine* line : { highlight_v, highlight_h }) {
        line->setPen(line_pen);
        line->setSelectable(false);
    }
    plot_widget->replot(QCustomPlot::rpQueuedReplot);
}

void ResultGraphWindow::update_fit_result(int)
{
    const int degree = spinBoxFit->value();
    const int n = std::min(x_data.size(), y_data.size());
    // N/A when both vectors together hold fewer than 4 values, at degree 0, or when either vector
    // is empty. For example, 2 x and 2 y values pass, but 1 x and 2 y do not. The n check catches,
    // say, 5 x and 0 y values.
    if (x_data.size() + y_data.size() < 4 || degree == 0 || n == 0) {
        labelFitResult->setText(QStringLiteral("N/A"));
        curve_fit->data()->clear();
        plot_widget->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    // Only the first n pairs are fitted when the lengths differ: 10 x and 8 y values fit 8 points.
    const std::vector<double> xs(x_data.begin(), x_data.begin() + n);
    const std::vector<double> ys(y_data.begin(), y_data.begin() + n);
    gui_recording_log().info("fit {} points with {} order", n, degree);
    const kvt::PolynomialFit fit = kvt::fit_polynomial(xs, ys, degree);
    QStringList coefficient_texts;
    for (double c : fit.coefficients)
        coefficient_texts << kvt::general_text(c, 4);
    gui_recording_log().info("fit result: [{}] with rmse={}",
        coefficient_texts.join(QStringLiteral(", ")), kvt::general_text(fit.rmse, 4));
    // The label rounds rmse to 4 fixed decimals, while the log above uses the general format.
    labelFitResult->setText(QStringLiteral("rmse=") + kvt::fixed_text(fit.rmse, 4)
        + QLatin1Char(' ') + format_fit_result(fit.coefficients));

    const auto [lo, hi] = std::minmax_element(xs.begin(), xs.end());
    constexpr int kFitPoints = 1000;
    QVector<double> fx(kFitPoints);
    QVector<double> fy(kFitPoints);
    for (int i = 0; i < kFitPoints; ++i) {
        // The x values run evenly from lo to hi. The last one is set to hi exactly, so rounding
        // cannot stop it short. With lo 0 and hi 2, i = 500 gives about 1.001.
        const double xi = i == kFitPoints - 1 ? *hi : *lo + (*hi - *lo) * i / (kFitPoints - 1);
        fx[i] = xi;
        fy[i] = kvt::evaluate_polynomial(fit.coefficients, xi);
    }
    // The sampled x values ascend, so the data is passed as already sorted.
    curve_fit->setData(fx, fy, true);
    plot_widget->replot(QCustomPlot::rpQueuedReplot);
}
