/*
 * Sets up the host's zero-margin, zero-spacing layout for the chart's plot.
 */
#include "chart_host.h"

#include <QVBoxLayout>

ChartHost::ChartHost(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}
