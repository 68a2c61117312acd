#include "live_plot.h"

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

} // namespace kvt
