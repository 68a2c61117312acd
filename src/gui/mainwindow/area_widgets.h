// Each area of the main window is handed the widgets of the form it drives, not the whole form:
// these fill an area's widget struct from the form. Main window only.
#pragma once

#include "chart_widgets.h"

namespace Ui {
class MainWindow;
}

namespace kvt {

struct BatterySimWidgets;
struct CompensationWidgets;
struct PanelWidgets;
struct QiWidgets;
struct RecorderWidgets;

ChartWidgets chart_widgets(Ui::MainWindow& ui);
PanelWidgets panel_widgets(Ui::MainWindow& ui);
QiWidgets qi_widgets(Ui::MainWindow& ui);
CompensationWidgets compensation_widgets(Ui::MainWindow& ui);
RecorderWidgets recorder_widgets(Ui::MainWindow& ui);
BatterySimWidgets battery_sim_widgets(Ui::MainWindow& ui);

} // namespace kvt
