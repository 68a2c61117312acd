// Ui::DialogGraphics (Ui_DialogGraphics): the graphics-settings dialog's form, context "DialogGraphics".
// Include this header rather than ui_graphics.h: a library with AUTOUIC on would try to run uic on
// a ui_*.h include of its own and fail, since the .ui file lives here.
#pragma once

#include "ui_graphics.h"
