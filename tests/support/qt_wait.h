// Waiting in tests while the event loop runs: for a condition, through a stretch of time, or
// the settle step before checking that something was not sent.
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

/// How long the settle step runs the event loop: longer than the queued calls and short timers
/// through which a send could come late, also on a loaded machine.
constexpr int kSettleMs = 200;

/// The settle step before checking that something was not sent: runs the event loop through
/// `ms`, then has `link` take in what reached it (the emulated tester's drain_host), so that
/// whatever was sent in that time is in its records when the test looks.
template <typename Link> void settle(Link& link, int ms = kSettleMs)
{
    idle(ms);
    link.drain_host();
}

/// The waits as members of a fixture, so test bodies call them unqualified.
struct EventLoopWaits
{
    template <typename Pred> static bool wait_for(Pred pred, int ms = 3000)
    {
        return ::kvt::test::wait_for(pred, ms);
    }

    static void idle(int ms) { ::kvt::test::idle(ms); }

    template <typename Link> static void settle(Link& link, int ms = kSettleMs)
    {
        ::kvt::test::settle(link, ms);
    }
};

} // namespace kvt::test
