// A copy of everything the live-data store guards, taken in one cut, for assertions. Copies
// every ring, so it is for tests only. Header only; the suite links kvt_gui.
#pragma once

#include "realtime_data.h"

namespace kvt::test {

inline RealtimeData::State peek(const RealtimeData& data)
{
    return data.read([](const RealtimeData::State& s) { return s; });
}

} // namespace kvt::test
