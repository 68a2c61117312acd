// The plotting widget of the live chart and the overview strip: a QCustomPlot whose background
// is painted into its bottom paint buffer, so that a repaint copies that buffer onto the window
// instead of filling the window and blending a mostly transparent buffer over it. GUI thread.
#pragma once

#include "qcustomplot.h"

#include <QElapsedTimer>

class QTimer;

namespace kvt {

class LivePlot : public QCustomPlot
{
    Q_OBJECT
public:
    explicit LivePlot(QWidget* parent = nullptr);

    /// The colour behind everything (the theme's window colour); replaces setBackground.
    void set_background(const QBrush& brush);

    /// A queued replot, but at most one per display frame: one asked for sooner than a frame
    /// after the last is held until the frame is over, and all asked for meanwhile are one.
    void replot_in_frame();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class BackgroundFill;
    class CoveredBuffer;

    /// The screen's frame time (60 Hz where the screen does not tell).
    qint64 frame_ns() const;

    BackgroundFill* fill_ = nullptr;
    QTimer* frame_timer_ = nullptr;
    QElapsedTimer last_replot_;
};

/// LivePlot::replot_in_frame for a LivePlot, a queued replot for any other plot.
void replot_in_frame(QCustomPlot* plot);

/// A curve cut to what the plot's pixel columns can show before it is filled and stroked: where
/// more than four points fall into one column, only the first, the lowest, the highest and the
/// last of them are kept, in their order. However many points the view holds, a curve draws at
/// most four a column, and the shape on screen is the same.
class LiveGraph : public QCPGraph
{
    Q_OBJECT
public:
    LiveGraph(QCPAxis* key_axis, QCPAxis* value_axis);

protected:
    void getOptimizedLineData(QVector<QCPGraphData>* lineData,
        const QCPGraphDataContainer::const_iterator& begin,
        const QCPGraphDataContainer::const_iterator& end) const override;
};

/// Keeps, of each run of points whose keys fall into one pixel column of `key_axis`, the
/// first, the lowest, the highest and the last (runs of four or fewer stay whole).
void reduce_to_pixel_columns(QVector<QCPGraphData>& points, const QCPAxis& key_axis);

} // namespace kvt
