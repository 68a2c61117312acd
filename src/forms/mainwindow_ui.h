// Ui::MainWindow (Ui_MainWindow): the main window's form, context "MainWindow".
// Include this header rather than ui_mainwindow.h: a library with AUTOUIC on would try to run uic on
// a ui_*.h include of its own and fail, since the .ui file lives here.
#pragma once

#include "ui_mainwindow.h"
