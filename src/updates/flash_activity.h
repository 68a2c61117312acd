// Whether a firmware flash started from a window is running, for the program's own quit for
// an update: it must not leave a tester half-flashed. Whoever runs a flash holds a Scope for
// its duration. Any thread.
#pragma once

#include <atomic>

namespace kvt {

class FlashActivity
{
public:
    /// True while any Scope lives.
    static bool running() { return count().load() > 0; }

    class Scope
    {
    public:
        Scope() { ++count(); }

        ~Scope() { --count(); }

        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

private:
    static std::atomic<int>& count()
    {
        static std::atomic<int> n { 0 };
        return n;
    }
};

} // namespace kvt
