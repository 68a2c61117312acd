// Decimal texts of doubles for logs, boxes and text commands: the shortest digits that read
// back as the same value, written the way Python's repr writes a float ("20.0", "0.1",
// "1000000.0", "1e+16", "1.5e-05"). Never depends on the locale. Any thread.
#pragma once

#include <QString>

#include <string>

namespace kvt {

std::string decimal_text(double value);
QString decimal_qstring(double value);

} // namespace kvt
