// Ui::DialogUpdates (Ui_DialogUpdates): the updates dialog's form; it translates under "DialogSettings".
// Include this header rather than ui_updates.h: a library with AUTOUIC on would try to run uic on
// a ui_*.h include of its own and fail, since the .ui file lives here.
#pragma once

#include "ui_updates.h"
