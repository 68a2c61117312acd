// Ui::DialogSettings (Ui_DialogSettings): the system-settings dialog's form, context "DialogSettings".
// Include this header rather than ui_settings.h: a library with AUTOUIC on would try to run uic on
// a ui_*.h include of its own and fail, since the .ui file lives here.
#pragma once

#include "ui_settings.h"
