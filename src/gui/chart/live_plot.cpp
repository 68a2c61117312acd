#include "live_plot.h"

#include <QScreen>
#include <QTimer>

#include <cmath>

namespace kvt {

/// Fills the whole widget with the background brush, below every other layer.
class LivePlot::BackgroundFill : public QCPLayerable
{
public:
    BackgroundFill(QCustomPlot* plot, QCPLayer* layer) : QCPLayerable(plot) { setLayer(layer); }

    QBrush brush;

protected:
    /// A layerable is clipped to this rect moved up by a pixel: one row taller, so that the
    /// fill reaches the widget's last row too.
    QRect clipRect() const override { return mParentPlot->viewport().adjusted(0, 0, 0, 1); }

    void applyDefaultAntialiasingHint(QCPPainter* painter) const override
    {
        painter->setAntialiasing(false);
    }

    void draw(QCPPainter* painter) override
    {
        if (brush.style() != Qt::NoBrush)
            painter->fillRect(mParentPlot->viewport(), brush);
    }
};

/// The bottom paint buffer. QCustomPlot clears every buffer before each replot; this one is
/// painted over in full by the background fill, so clearing it first would only write every
/// pixel twice.
class LivePlot::CoveredBuffer : public QCPPaintBufferPixmap
{
public:
    CoveredBuffer(const QSize& size, double ratio, const BackgroundFill* fill)
        : QCPPaintBufferPixmap(size, ratio), fill_(fill)
    { }

    void clear(const QColor& color) override
    {
        if (!fill_->brush.isOpaque())
            QCPPaintBufferPixmap::clear(color);
    }

private:
    const BackgroundFill* fill_;
};

LivePlot::LivePlot(QWidget* parent) : QCustomPlot(parent)
{
    addLayer(QStringLiteral("fill"), layer(QStringLiteral("background")), limBelow);
    fill_ = new BackgroundFill(this, layer(QStringLiteral("fill")));
    // QCustomPlot makes its first buffer only when it finds none.
    mPaintBuffers.append(QSharedPointer<QCPAbstractPaintBuffer>(
        new CoveredBuffer(viewport().size(), bufferDevicePixelRatio(), fill_)));
}

void LivePlot::replot_in_frame()
{
    const qint64 frame = frame_ns();
    if (!last_replot_.isValid() || last_replot_.nsecsElapsed() >= frame) {
        last_replot_.start();
        replot(rpQueuedReplot);
        return;
    }
    if (frame_timer_ && frame_timer_->isActive())
        return; // that replot shows this too
    if (!frame_timer_) {
        frame_timer_ = new QTimer(this);
        frame_timer_->setSingleShot(true);
        frame_timer_->setTimerType(Qt::PreciseTimer);
        connect(frame_timer_, &QTimer::timeout, this, [this] {
            last_replot_.start();
            replot(rpQueuedReplot);
        });
    }
    const qint64 left_ns = frame - last_replot_.nsecsElapsed();
    frame_timer_->start(static_cast<int>(std::max<qint64>(1, (left_ns + 999999) / 1000000)));
}

qint64 LivePlot::frame_ns() const
{
    const QScreen* s = screen();
    const double hz = s ? s->refreshRate() : 0.0;
    return static_cast<qint64>(1e9 / (hz >= 1.0 ? hz : 60.0));
}

void LivePlot::set_background(const QBrush& brush)
{
    setBackground(Qt::NoBrush); // painted into the buffer instead
    fill_->brush = brush;
}

void LivePlot::paintEvent(QPaintEvent* event)
{
    if (fill_->brush.style() == Qt::NoBrush || !fill_->brush.isOpaque()) {
        QCustomPlot::paintEvent(event);
        return;
    }
    QCPPainter painter(this);
    if (!painter.isActive())
        return;
    // The bottom buffer is opaque (it holds the background): copy it rather than blend it.
    bool bottom = true;
    for (const QSharedPointer<QCPAbstractPaintBuffer>& buffer : mPaintBuffers) {
        painter.setCompositionMode(
            bottom ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
        buffer->draw(&painter);
        bottom = false;
    }
}

void replot_in_frame(QCustomPlot* plot)
{
    if (auto* live = qobject_cast<LivePlot*>(plot))
        live->replot_in_frame();
    else
        plot->replot(QCustomPlot::rpQueuedReplot);
}

LiveGraph::LiveGraph(QCPAxis* key_axis, QCPAxis* value_axis) : QCPGraph(key_axis, value_axis) { }

void LiveGraph::getOptimizedLineData(QVector<QCPGraphData>* lineData,
    const QCPGraphDataContainer::const_iterator& begin,
    const QCPGraphDataContainer::const_iterator& end) const
{
    QCPGraph::getOptimizedLineData(lineData, begin, end);
    if (lineData && mKeyAxis)
        reduce_to_pixel_columns(*lineData, *mKeyAxis);
}

void reduce_to_pixel_columns(QVector<QCPGraphData>& points, const QCPAxis& key_axis)
{
    const int n = points.size();
    if (n <= 4)
        return;
    QCPGraphData* d = points.data();
    auto column = [&](int i) { return std::floor(key_axis.coordToPixel(d[i].key)); };
    int out = 0;
    int i = 0;
    double col = column(0);
    while (i < n) {
        int j = i + 1;
        int lo = i;
        int hi = i;
        double next_col = col;
        for (; j < n; ++j) {
            next_col = column(j);
            if (next_col != col)
                break;
            if (d[j].value < d[lo].value)
                lo = j;
            if (d[j].value > d[hi].value)
                hi = j;
        }
        if (j - i <= 4) {
            for (int k = i; k < j; ++k)
                d[out++] = d[k];
        } else {
            const int keep[4] = { i, std::min(lo, hi), std::max(lo, hi), j - 1 };
            int last = -1;
            for (int k : keep) {
                if (k != last)
                    d[out++] = d[k];
                last = k;
            }
        }
        i = j;
        col = next_col;
    }
    points.resize(out);
}

} // namespace kvt
