// One logger per library, all in one place so every log line names its library the same way:
// the logger is the library's target name with "kvt_" as "kvt." and "_" as "." ("kvt_gui_chart"
// logs as "kvt.gui.chart"). Each is built on first use and lives for the process; any thread.
#pragma once

#include "kvt_log.h"

namespace kvt {

const log::Logger& protocol_log(); // kvt_protocol: frames, the decoder
const log::Logger& controller_log(); // kvt_device: serial port, discovery, device handles
const log::Logger& flasher_log(); // kvt_flasher
const log::Logger& custom_log(); // kvt_widgets: prompts and shared widgets
const log::Logger& updates_log(); // kvt_updates
const log::Logger& gui_log(); // kvt_gui: settings, themes, start-up
const log::Logger& gui_chart_log(); // kvt_gui_chart
const log::Logger& gui_panels_log(); // kvt_gui_panels
const log::Logger& gui_qi_log(); // kvt_gui_qi
const log::Logger& gui_recording_log(); // kvt_gui_recording
const log::Logger& gui_windows_log(); // kvt_gui_windows
const log::Logger& mainwindow_log(); // kvt_mainwindow

} // namespace kvt
