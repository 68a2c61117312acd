// The font the shared widgets use: a copy of the application font taken the first time it is
// asked for. Start-up sets the application font before any window is built, so the copy carries
// the program's family; later changes of the application font do not reach it. GUI thread only.
#pragma once

#include <QFont>

/// The shared font; made on first use, a copy of QApplication::font() at that moment.
const QFont& global_font();
