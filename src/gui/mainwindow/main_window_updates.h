// The updates dialog at the main window: its button btnUpdatings opens it.
#pragma once

class RNLMainwindow;
class RNLUpdates;

/// Connects btnUpdatings to the dialog's show (its own, which puts it on top).
void connect_updates_dialog(RNLMainwindow& window, RNLUpdates& dialog);
