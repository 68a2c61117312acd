// Waiting in tests while the event loop runs: for a condition, or through a stretch of time in
// which something must not happen.
#pragma once

#include <QElapsedTimer>
#include <QTest>

namespace kvt::test {

/// Waits up to `ms` for `pred`, processing events; true once it holds.
template <typename Pred> bool wait_for(Pred pred, int ms = 3000)
{
    return QTest::qWaitFor(pred, ms);
}

/// Processes events for `ms`.
inline void idle(int ms)
{
    QElapsedTimer t;
    t.start();
    [[maybe_unused]] const bool done = QTest::qWaitFor([&] { return t.hasExpired(ms); }, ms + 1000);
}

/// The two waits as members of a fixture, so test bodies call them unqualified.
struct EventLoopWaits
{
    template <typename Pred> static bool wait_for(Pred pred, int ms = 3000)
    {
        return ::kvt::test::wait_for(pred, ms);
    }

    static void idle(int ms) { ::kvt::test::idle(ms); }
};

} // namespace kvt::test
