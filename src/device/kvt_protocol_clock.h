// The one monotonic clock of the device link: the port stamps received bytes with it, the
// codec stamps frames fed without a stamp, and the main window's default clock is this one.
// Any thread.
#pragma once

namespace kvt {

/// Monotonic seconds (CLOCK_MONOTONIC on Linux), with a fractional part.
double monotonic_seconds();

} // namespace kvt
