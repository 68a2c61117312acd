// The battery simulation's widgets of a whole main window, found by their object names and
// handed over as the window hands them to its own simulation.
#pragma once

#include "battery_simulation.h"
#include "main_form_view.h"

namespace kvt::test {

/// The battery simulation's widgets of a whole window, as the window hands them over.
inline BatterySimWidgets battery_sim_widgets(const MainFormView& v)
{
    BatterySimWidgets w;
    w.comboBatSimCurve = v.comboBatSimCurve;
    w.btnBatSimPreview = v.btnBatSimPreview;
    w.btnBatSim = v.btnBatSim;
    w.spinBoxBatSimCap = v.spinBoxBatSimCap;
    w.spinBoxBatSimCells = v.spinBoxBatSimCells;
    w.spinBoxBatSimCurrent = v.spinBoxBatSimCurrent;
    w.spinBoxBatSimRes = v.spinBoxBatSimRes;
    w.spinBoxBatSimStop = v.spinBoxBatSimStop;
    w.spinBoxBatSimLoopFreq = v.spinBoxBatSimLoopFreq;
    w.labelBatSimTime = v.labelBatSimTime;
    w.scrollAreaBatSim = v.scrollAreaBatSim;
    return w;
}

} // namespace kvt::test
