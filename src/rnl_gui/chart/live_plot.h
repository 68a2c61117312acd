// The plotting widget of the live chart and the overview strip: a QCustomPlot whose background
// is painted into its bottom paint buffer, so that a repaint copies that buffer onto the window
// instead of filling the window and blending a mostly transparent buffer over it. GUI thread.
#pragma once

#include "qcustomplot.h"

namespace kvt {

class LivePlot : public QCustomPlot
{
    Q_OBJECT
public:
    explicit LivePlot(QWidget* parent = nullptr);

    /// The colour behind everything (the theme's window colour); replaces setBackground.
    void set_background(const QBrush& brush);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class BackgroundFill;
    class CoveredBuffer;

    BackgroundFill* fill_ = nullptr;
};

} // namespace kvt
