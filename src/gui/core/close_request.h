// The system's request to end the program (SIGTERM from a session manager, `kill` or a test,
// SIGINT from a terminal, SIGHUP when that terminal closes). Whatever is open then, the program ends as if the user had closed
// it: every modal window is answered as its close answers it (a question as "no", a chooser or
// a file dialog as "cancel"), the running work is ended, the main window closes by its own
// close (settings saved) and the event loop ends with 0. A second signal ends the process at
// once. The handler only writes to a socket; all of the rest runs on the GUI thread.
#pragma once

#include <functional>

class QWidget;

namespace kvt {

/// From now on SIGTERM, SIGINT and SIGHUP end the program (POSIX; elsewhere nothing); a SIGHUP
/// that was ignored when the program started (nohup) stays ignored. Once no modal
/// window is left, `end_work` runs (a recording or an update ended, the port closed), then
/// `window` is closed through its close event, the other windows after it, and the event loop
/// is left with 0. Call after the application object exists; a later call re-targets the
/// request (tests). GUI thread only.
void close_on_terminate_signal(QWidget* window, std::function<void()> end_work = {});

/// How long the modal windows get to close before the event loop is left all the same.
constexpr int kCloseRequestUnwindMs = 4000;

} // namespace kvt
