/*
 * Reads the steady clock and returns it as fractional seconds.
 */
#include "kvt_protocol_clock.h"

#include <chrono>

namespace kvt {

double monotonic_seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace kvt
