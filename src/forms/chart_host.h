// The place in a form where a chart goes: a plain widget with a margin-free layout. The chart's
// owner creates the plotting widget inside it, so the form and everyone who includes it need
// nothing of the plotting library. GUI thread only.
#pragma once

#include <QWidget>

class QVBoxLayout;

class ChartHost : public QWidget
{
    Q_OBJECT
public:
    explicit ChartHost(QWidget* parent = nullptr);

    /// Where the chart's owner adds its plot: no margins, no spacing.
    QVBoxLayout* host_layout() const { return layout_; }

private:
    QVBoxLayout* layout_;
};
