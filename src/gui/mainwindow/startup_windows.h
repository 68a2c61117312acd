// The start-up steps that know the windows: building the main window and the smaller windows in
// their order, and the connections between them. They live here rather than with the other
// steps (startup.h) because only this library knows every window. Main thread, before the
// event loop; nothing here touches the device or the network.
#pragma once

class QiLogWindow;
class ResultGraphWindow;
class RNLGraphics;
class RNLMainwindow;
class RNLSettings;
class RNLUpdates;
class TransparentFloatingWindow;

namespace kvt {

struct AppContext;

/// The windows build_windows made, with their own types; the context owns them.
struct ProgramWindows
{
    RNLMainwindow* main = nullptr;
    RNLSettings* settings = nullptr;
    RNLGraphics* graphics = nullptr;
    RNLUpdates* updates = nullptr;
    ResultGraphWindow* result = nullptr;
    QiLogWindow* qi_log = nullptr;
    TransparentFloatingWindow* floating = nullptr;
};

/// Builds MainWindow (given the icon of ICON_PATH), then DialogSettings, DialogGraphics,
/// DialogUpdates, DialogResult, DialogQiLog and FloatingWindow, in this order, each kept in its
/// slot of `ctx`. Needs the application object, the font and the settings.
ProgramWindows build_windows(AppContext& ctx);

/// The connections between the windows, in their order: the main window's buttons open the
/// dialogs, the Qi log and the floating monitor; the graphics dialog's rates, buffer length and
/// digits reach the main window; the main window's values reach the floating monitor and the
/// result window; closing the main window closes the floating monitor, the result window and
/// the graphics and settings dialogs. The settings dialog also follows theme switches.
void wire_windows(AppContext& ctx, const ProgramWindows& windows);

/// From now on SIGTERM, SIGINT and SIGHUP end the program whatever window is open: the windows
/// answered as their close answers them, the main window's work ended and its port closed,
/// then the main window closed through its own close and the event loop left with 0.
void end_on_terminate_signal(const ProgramWindows& windows);

} // namespace kvt
