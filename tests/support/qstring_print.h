// Readable QStrings in GoogleTest failure messages. One definition for every suite, so sources
// built together in one unit do not define it twice.
#pragma once

#include <QString>

#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
