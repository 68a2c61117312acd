// The chart's widgets as the main form lays them out (the chart's place over the strip's row,
// the graph bar's combos, buttons and rate label), built alone on a window for the chart's
// tests and look program: nothing else of the form.
#pragma once

#include "chart_host.h"
#include "live_chart.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace kvt::test {

/// The nine quantities of the two combos, in the form's order.
inline QStringList quantity_items()
{
    return { QStringLiteral("电压"), QStringLiteral("电流"), QStringLiteral("功率"),
        QStringLiteral("核心温度"), QStringLiteral("负载温度"), QStringLiteral("外部探头温度"),
        QStringLiteral("整流桥温度"), QStringLiteral("线圈温度"), QStringLiteral("无") };
}

/// Builds the widgets on `window` (as its central widget); `widgets` hands them to LiveChart.
struct ChartForm
{
    explicit ChartForm(QMainWindow& window)
    {
        auto* central = new QWidget(&window);
        window.setCentralWidget(central);
        auto* column = new QVBoxLayout(central);
        auto* bar = new QHBoxLayout;
        column->addLayout(bar);
        widgets.comboGraph1Data = new QComboBox(central);
        widgets.comboGraph2Data = new QComboBox(central);
        for (QComboBox* combo : { widgets.comboGraph1Data, widgets.comboGraph2Data }) {
            combo->addItems(quantity_items());
            bar->addWidget(combo);
        }
        widgets.comboGraph2Data->setCurrentIndex(1); // as the form starts: voltage over current
        widgets.btnGraphKeep = new QPushButton(QStringLiteral("暂停"), central);
        widgets.btnGraphAutoScale = new QPushButton(QStringLiteral("适应"), central);
        widgets.labelFps = new QLabel(QStringLiteral("0.0Hz"), central);
        bar->addWidget(widgets.btnGraphKeep);
        bar->addWidget(widgets.btnGraphAutoScale);
        bar->addWidget(widgets.labelFps);

        widgets.verticalLayoutGraphContainer = new QVBoxLayout;
        column->addLayout(widgets.verticalLayoutGraphContainer, 1);
        widgets.widgetGraph1 = new ChartHost(central);
        widgets.widgetGraph1->setObjectName(QStringLiteral("widgetGraph1"));
        widgets.widgetGraph1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        widgets.widgetGraph1->setMinimumHeight(480);
        widgets.verticalLayoutGraphContainer->addWidget(widgets.widgetGraph1);
        widgets.overview.horizontalLayoutThumbnail = new QHBoxLayout;
        widgets.verticalLayoutGraphContainer->addLayout(widgets.overview.horizontalLayoutThumbnail);
        widgets.overview.widgetThumbnailPlaceholder = new QWidget(central);
        widgets.overview.horizontalLayoutThumbnail->addWidget(
            widgets.overview.widgetThumbnailPlaceholder);
    }

    ChartWidgets widgets;
};

} // namespace kvt::test
