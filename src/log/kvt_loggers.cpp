/*
 * Defines the loggers declared in kvt_loggers.h through one macro. Each accessor returns a
 * function-local static Logger built with its name on the first call, and C++ makes that
 * construction thread-safe. The macro is undefined afterwards so it reaches no other code.
 */
#include "kvt_loggers.h"

namespace kvt {

// Function-local statics: each logger is built on first use, never in a static initialiser.
#define KVT_LIBRARY_LOGGER(function, name)                                                         \
    const log::Logger& function()                                                                  \
    {                                                                                              \
        static const log::Logger logger(name);                                                     \
        return logger;                                                                             \
    }

// A new library needs a line here and a matching declaration in the header, with its name
// following the header's target-name rule.
KVT_LIBRARY_LOGGER(protocol_log, "kvt.protocol")
KVT_LIBRARY_LOGGER(controller_log, "kvt.controller")
KVT_LIBRARY_LOGGER(flasher_log, "kvt.flasher")
KVT_LIBRARY_LOGGER(custom_log, "kvt.custom")
KVT_LIBRARY_LOGGER(updates_log, "kvt.updates")
KVT_LIBRARY_LOGGER(gui_log, "kvt.gui")
KVT_LIBRARY_LOGGER(gui_chart_log, "kvt.gui.chart")
KVT_LIBRARY_LOGGER(gui_panels_log, "kvt.gui.panels")
KVT_LIBRARY_LOGGER(gui_qi_log, "kvt.gui.qi")
KVT_LIBRARY_LOGGER(gui_recording_log, "kvt.gui.recording")
KVT_LIBRARY_LOGGER(gui_windows_log, "kvt.gui.windows")
KVT_LIBRARY_LOGGER(mainwindow_log, "kvt.mainwindow")

#undef KVT_LIBRARY_LOGGER

} // namespace kvt
