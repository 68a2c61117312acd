// The refresh gate on a test clock: a refresh runs once per wake-up that brought work, at most
// once per interval, and its timer sleeps while nothing new comes. The interval is long (10 s of
// the test clock and of real time), so that the real timer never fires by itself: each test
// fires its timeout when the timer would.
#include "refresh_gate.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr int kIntervalMs = 10000;

class Gate : public ::testing::Test
{
protected:
    /// The queued check runs, as when the code that brought the work returns to the loop.
    void return_to_loop() { QCoreApplication::processEvents(); }

    void fire() { QMetaObject::invokeMethod(&timer, "timeout"); }

    /// Started, with its first tick gone by and nothing waiting: the gate sleeps.
    void start_idle(double at)
    {
        now = at;
        gate.start(kIntervalMs);
        fire();
        ASSERT_EQ(runs, 0);
        ASSERT_FALSE(timer.isActive());
    }

    double now = 0.0;
    int runs = 0;
    QTimer timer;
    kvt::RefreshGate gate { &timer, [this] { ++runs; }, [this] { return now; } };
};

TEST_F(Gate, StartShowsWhatWaitsOnItsFirstTickAndThenSleeps)
{
    gate.work_arrived(); // before the start: nothing runs
    return_to_loop();
    EXPECT_EQ(runs, 0);
    gate.start(kIntervalMs);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), kIntervalMs);
    fire();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(timer.isActive());
    fire(); // a stray tick with nothing new
    EXPECT_EQ(runs, 1);
}

TEST_F(Gate, WorkAfterAQuietSpellRunsOnceInTheSameWakeUp)
{
    start_idle(100.0);
    now = 200.0;
    for (int k = 0; k < 44; ++k) // one poll tick's samples
        gate.work_arrived();
    EXPECT_EQ(runs, 0); // not inside the code that brought it
    return_to_loop();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(timer.isActive()); // no wake-up of its own
}

// Work arriving at the times of the table (test seconds; the interval is 10 s), each followed
// by the return to the loop: does it show at once, or is the timer started to show it later?
TEST_F(Gate, KeepsToOneRefreshPerIntervalWithSlackForJitter)
{
    struct Step
    {
        double at;
        bool runs_at_once;
    };

    const Step steps[] = {
        { 0.0, true }, // after a quiet spell
        { 10.0, true }, // on the cadence
        { 21.5, true }, // a late poll tick
        { 29.0, true }, // early against that one, on time against the cadence
        { 40.0, true }, { 43.0, false }, // too soon: waits for the timer
    };
    start_idle(-100.0);
    int expected = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        now = s.at;
        gate.work_arrived();
        return_to_loop();
        expected += s.runs_at_once ? 1 : 0;
        EXPECT_EQ(runs, expected);
        EXPECT_EQ(timer.isActive(), !s.runs_at_once);
    }
    now = 53.0;
    fire();
    EXPECT_EQ(runs, expected + 1);
    EXPECT_FALSE(timer.isActive());
}

TEST_F(Gate, BurstsFasterThanTheIntervalRunAtMostOncePerInterval)
{
    start_idle(-100.0);
    // Work every 2.5 s for 100 s: 40 wake-ups; a started timer fires one interval later.
    double timer_due = 0.0;
    for (int k = 0; k < 40; ++k) {
        now = k * 2.5;
        if (timer.isActive() && now >= timer_due)
            fire();
        const bool was_active = timer.isActive();
        gate.work_arrived();
        return_to_loop();
        if (!was_active && timer.isActive())
            timer_due = now + kIntervalMs / 1000.0;
    }
    EXPECT_GE(runs, 9);
    EXPECT_LE(runs, 11);
}

TEST_F(Gate, StoppedRunsNothingAndKeepsItsNewInterval)
{
    start_idle(0.0);
    gate.stop();
    now = 50.0;
    gate.work_arrived();
    return_to_loop();
    fire();
    EXPECT_EQ(runs, 0);
    gate.set_interval(5000);
    EXPECT_FALSE(timer.isActive()); // stopped stays stopped
    EXPECT_EQ(timer.interval(), 5000);
    gate.start(kIntervalMs); // what waited shows on the first tick
    fire();
    EXPECT_EQ(runs, 1);
    gate.set_interval(kIntervalMs / 2);
    EXPECT_TRUE(timer.isActive()); // a started gate restarts at its new interval
    EXPECT_EQ(timer.interval(), kIntervalMs / 2);
}

} // namespace
