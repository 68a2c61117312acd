// The main window's side of the firmware updates: the device chooser, the serial-port list and
// the configured baud rate, which the updates library may not know itself. GUI thread only.
#pragma once

class RNLMainwindow;
class RNLUpdates;

/// Gives `dialog` the device windows of this layer and the window's baud-rate setting.
void install_update_support(RNLMainwindow& window, RNLUpdates& dialog);
