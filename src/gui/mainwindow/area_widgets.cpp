/*
 * Fills each area's widget struct by copying pointers to the form's widgets into its fields, one
 * assignment per widget, so every area helper sees only the widgets it drives. The main window
 * calls each function after setupUi and passes the result straight to that area's helper:
 * LiveChart, DevicePanels, QiControls, CompensationControls, Recorder and BatterySimulation. No
 * function here creates, connects or changes a widget. A widget added to the form reaches its
 * helper only once its struct gains a field and the matching function copies it.
 */
#include "area_widgets.h"

#include "battery_simulation.h"
#include "compensation_controls.h"
#include "device_panels.h"
#include "mainwindow_ui.h"
#include "qi_controls.h"
#include "recorder.h"

namespace kvt {

// Besides the graph, its two quantity combos, the keep and auto-scale buttons and the rate label,
// the chart also gets the layout that holds the graph.
ChartWidgets chart_widgets(Ui::MainWindow& ui)
{
    ChartWidgets w;
    w.widgetGraph1 = ui.widgetGraph1;
    w.comboGraph1Data = ui.comboGraph1Data;
    w.comboGraph2Data = ui.comboGraph2Data;
    w.btnGraphKeep = ui.btnGraphKeep;
    w.btnGraphAutoScale = ui.btnGraphAutoScale;
    w.labelFps = ui.labelFps;
    w.verticalLayoutGraphContainer = ui.verticalLayoutGraphContainer;
    // The thumbnail placeholder and its layout go into the nested overview group rather than the
    // top-level fields.
    w.overview.widgetThumbnailPlaceholder = ui.widgetThumbnailPlaceholder;
    w.overview.horizontalLayoutThumbnail = ui.horizontalLayoutThumbnail;
    return w;
}

// The panels get the serial-number edit, the serial and version check buttons and the readout
// labels that DevicePanels fills from device data.
PanelWidgets panel_widgets(Ui::MainWindow& ui)
{
    PanelWidgets w;
    w.SN_let = ui.SN_let;
    w.check_sn_bt = ui.check_sn_bt;
    w.check_ver_bt = ui.check_ver_bt;
    w.fw_ver_lb = ui.fw_ver_lb;
    w.bl_ver = ui.bl_ver;
    w.hw_lb = ui.hw_lb;
    w.test_protocol_lb = ui.test_protocol_lb;
    w.freq_lb = ui.freq_lb;
    w.ce_lb = ui.ce_lb;
    w.rpp_lb = ui.rpp_lb;
    w.core_temp_lb = ui.core_temp_lb;
    w.eload_temp_lb = ui.eload_temp_lb;
    w.ext_probe_temp_lb = ui.ext_probe_temp_lb;
    w.bridge_temp_lb = ui.bridge_temp_lb;
    w.coil_temp_lb = ui.coil_temp_lb;
    w.run_time_lb = ui.run_time_lb;
    w.signal_strength_lb = ui.signal_strength_lb;
    w.nego_power_lb = ui.nego_power_lb;
    w.potential_power_lb = ui.potential_power_lb;
    w.manufacturer_id_lb = ui.manufacturer_id_lb;
    w.support_ar_lb = ui.support_ar_lb;
    w.support_dup_lb = ui.support_dup_lb;
    w.support_ob_lb = ui.support_ob_lb;
    w.wpid_value_lb = ui.wpid_value_lb;
    w.nrs_value_lb = ui.nrs_value_lb;
    w.device_id_lb = ui.device_id_lb;
    w.power_limit_reason_lb = ui.power_limit_reason_lb;
    w.support_calibration_lb = ui.support_calibration_lb;
    w.buffer_size_lb = ui.buffer_size_lb;
    w.concurrent_streams_lb = ui.concurrent_streams_lb;
    w.g_coil_rx_lb = ui.g_coil_rx_lb;
    w.app_value_lb = ui.app_value_lb;
    w.uid_value_lb = ui.uid_value_lb;
    return w;
}

// These include the internal and external load radio buttons and the FOD offset slider, which
// QiControls connects itself.
QiWidgets qi_widgets(Ui::MainWindow& ui)
{
    QiWidgets w;
    w.inter_eload_rb = ui.inter_eload_rb;
    w.ext_eload_rb = ui.ext_eload_rb;
    w.set_protocol_cb = ui.set_protocol_cb;
    w.set_protocol_bt = ui.set_protocol_bt;
    w.set_volta_ld = ui.set_volta_ld;
    w.set_current_ld = ui.set_current_ld;
    w.set_power_data_bt = ui.set_power_data_bt;
    w.send_ce_sp = ui.send_ce_sp;
    w.send_ce_bt = ui.send_ce_bt;
    w.send_ept_cb = ui.send_ept_cb;
    w.send_ept_bt = ui.send_ept_bt;
    w.send_bat_full_bt = ui.send_bat_full_bt;
    w.protocol_data_ld = ui.protocol_data_ld;
    w.protocol_send_data_bt = ui.protocol_send_data_bt;
    w.set_fod_offset_Slider = ui.set_fod_offset_Slider;
    w.fod_offset_lb = ui.fod_offset_lb;
    w.set_fod_offset_bt = ui.set_fod_offset_bt;
    w.factor_reset_bt = ui.factor_reset_bt;
    w.start_auto_test_bt = ui.start_auto_test_bt;
    return w;
}

CompensationWidgets compensation_widgets(Ui::MainWindow& ui)
{
    CompensationWidgets w;
    w.vol_comp_sb = ui.vol_comp_sb;
    w.vol_comp_bt = ui.vol_comp_bt;
    w.curr_comp_sb = ui.curr_comp_sb;
    w.curr_comp_bt = ui.curr_comp_bt;
    w.freq_comp_sb = ui.freq_comp_sb;
    w.freq_comp_bt = ui.freq_comp_bt;
    return w;
}

// Only the record button is handed over; the dump click reaches the recorder through the main
// window's own slot.
RecorderWidgets recorder_widgets(Ui::MainWindow& ui)
{
    RecorderWidgets w;
    w.btnGraphRecord = ui.btnGraphRecord;
    return w;
}

// The scroll area is handed over with the simulation's combo, buttons, spin boxes and time label.
BatterySimWidgets battery_sim_widgets(Ui::MainWindow& ui)
{
    BatterySimWidgets w;
    w.comboBatSimCurve = ui.comboBatSimCurve;
    w.btnBatSimPreview = ui.btnBatSimPreview;
    w.btnBatSim = ui.btnBatSim;
    w.spinBoxBatSimCap = ui.spinBoxBatSimCap;
    w.spinBoxBatSimCells = ui.spinBoxBatSimCells;
    w.spinBoxBatSimCurrent = ui.spinBoxBatSimCurrent;
    w.spinBoxBatSimRes = ui.spinBoxBatSimRes;
    w.spinBoxBatSimStop = ui.spinBoxBatSimStop;
    w.spinBoxBatSimLoopFreq = ui.spinBoxBatSimLoopFreq;
    w.labelBatSimTime = ui.labelBatSimTime;
    w.scrollAreaBatSim = ui.scrollAreaBatSim;
    return w;
}

} // namespace kvt
