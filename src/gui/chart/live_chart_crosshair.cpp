// The crosshair over the main chart: a dashed line at the mouse and a box with the nearest
// stored sample. Its items live on a layer of their own, buffered while they show, so a mouse
// move repaints only them.
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "live_chart.h"
#include "main_window_host.h"
#include "qcustomplot.h"
#include "realtime_data.h"
#include "time_axis.h"

#include <QDateTime>

#include <optional>

namespace kvt {

namespace {

    QString three_decimals(double v)
    {
        return QString::number(v, 'f', 3);
    }

} // namespace

void LiveChart::hide_crosshair()
{
    if (!crosshair_v)
        return;
    const bool was_visible = crosshair_v->visible() || crosshair_label->visible();
    crosshair_v->setVisible(false);
    crosshair_label->setVisible(false);
    if (was_visible) {
        crosshair_layer_->setMode(QCPLayer::lmLogical); // its buffer goes with the next replot
        crosshair_layer_->replot();
    }
}

void LiveChart::onMouseLeave()
{
    hide_crosshair();
}

void LiveChart::onMouseMoved(const QPointF& pos)
{
    if (!crosshair_v)
        return;
    try {
        if (!plot_->axisRect()->outerRect().contains(pos.toPoint())) {
            hide_crosshair();
            return;
        }
        const double x = plot_->xAxis->pixelToCoord(pos.x());
        const double y = plot_->yAxis->pixelToCoord(pos.y());
        crosshair_v->point1->setCoords(x, 0);
        crosshair_v->point2->setCoords(x, 1);
        crosshair_v->setVisible(true);
        crosshair_layer_->setMode(QCPLayer::lmBuffered); // no-op while it has its buffer

        if (const auto sample = getDataAtPosition(x)) {
            crosshair_label->setText(QStringLiteral("时间: ") + sample->time_text
                + QStringLiteral("\n电压: ") + three_decimals(sample->voltage)
                + QStringLiteral("V\n电流: ") + three_decimals(sample->current)
                + QStringLiteral("A\n功率: ") + three_decimals(sample->voltage * sample->current)
                + QLatin1Char('W'));
            const QCPRange xr = plot_->xAxis->range();
            const QCPRange yr = plot_->yAxis->range();
            double box_x = x + 0.02 * xr.size();
            Qt::Alignment side = Qt::AlignLeft;
            if (box_x > xr.upper - 0.15 * xr.size()) {
                // Near the right end the box goes left of the line, its right edge there, so
                // it stays inside the plot.
                box_x = x - 0.02 * xr.size();
                side = Qt::AlignRight;
            }
            double box_y = y + 0.05 * yr.size();
            if (box_y > yr.upper)
                box_y = yr.upper - 0.05 * yr.size();
            else if (box_y < yr.lower)
                box_y = yr.lower + 0.05 * yr.size();
            crosshair_label->setPositionAlignment(side | Qt::AlignBottom);
            crosshair_label->position->setCoords(box_x, box_y);
            crosshair_label->setVisible(true);
        } else {
            crosshair_label->setVisible(false);
        }
        crosshair_layer_->replot();
    } catch (const std::exception& e) {
        gui_chart_log().warning("Mouse move handling failed: {}", e.what());
    }
}

std::optional<LiveChart::SampleReadout> LiveChart::getDataAtPosition(double x)
{
    try {
        struct Found
        {
            double voltage, current, time, start;
        };

        const std::optional<Found> f =
            live_.read([x](const RealtimeData::State& st) -> std::optional<Found> {
                const int row = chart::nearest_sample(st.rings, x);
                if (row < 0)
                    return std::nullopt;
                return Found { st.rings.at(SampleRings::Voltage, row),
                    st.rings.at(SampleRings::Current, row), st.rings.at(SampleRings::Time, row),
                    st.start_time };
            });
        if (!f)
            return std::nullopt;
        const QString text = chart::time_of_day_text(
            QDateTime::currentMSecsSinceEpoch(), host_.now(), f->start + f->time);
        return SampleReadout { f->voltage, f->current, f->time, text };
    } catch (const std::exception& e) {
        gui_chart_log().warning("Data lookup failed: {}", e.what());
        return std::nullopt;
    }
}

} // namespace kvt
