// The widgets of the main form that the chart and its overview strip drive, by their form
// names: the main window fills them from its form, the chart's tests build just these.
#pragma once

class ChartHost;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace kvt {

struct OverviewWidgets
{
    QWidget* widgetThumbnailPlaceholder = nullptr; ///< replaced by the strip; may be none
    QHBoxLayout* horizontalLayoutThumbnail = nullptr; ///< holds the placeholder; may be none
};

struct ChartWidgets
{
    ChartHost* widgetGraph1 = nullptr; ///< the chart's place; the plot is created inside it
    QComboBox* comboGraph1Data = nullptr;
    QComboBox* comboGraph2Data = nullptr;
    QPushButton* btnGraphKeep = nullptr;
    QPushButton* btnGraphAutoScale = nullptr;
    QLabel* labelFps = nullptr;
    QVBoxLayout* verticalLayoutGraphContainer = nullptr; ///< may be none
    OverviewWidgets overview;
};

} // namespace kvt
