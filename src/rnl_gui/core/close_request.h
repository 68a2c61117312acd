// The system's request to end the program (SIGTERM from a session manager, `kill` or a test,
// SIGINT from a terminal) closes the main window as its close button does, so the settings are
// saved and the windows go in their order before the event loop ends.
#pragma once

class QWidget;

namespace kvt {

/// From now on SIGTERM and SIGINT close `window` on the GUI thread (POSIX; elsewhere nothing).
/// Call once, after the application object exists; the window must outlive the event loop.
void close_on_terminate_signal(QWidget* window);

} // namespace kvt
