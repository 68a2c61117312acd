// A discovery clock for tests: sleeping advances it at once, so waits of seconds take none.
// Install it with kvt::set_discovery_clock_for_test.
#pragma once

#include "device_discovery.h"

#include <atomic>
#include <mutex>

namespace kvt::emulator {

class FakeClock : public DiscoveryClock
{
public:
    double now_s() override
    {
        std::lock_guard<std::mutex> g(m_);
        return now_;
    }

    void sleep_s(double seconds) override
    {
        std::lock_guard<std::mutex> g(m_);
        now_ += seconds;
        ++sleeps_;
    }

    void advance(double seconds) { sleep_s(seconds); }

    int sleeps() const
    {
        std::lock_guard<std::mutex> g(m_);
        return sleeps_;
    }

private:
    mutable std::mutex m_; // guards now_, sleeps_
    double now_ = 1000.0;
    int sleeps_ = 0;
};

} // namespace kvt::emulator
