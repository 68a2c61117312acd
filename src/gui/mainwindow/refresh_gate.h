// A refresh of the window (the chart's draw tick, the readouts, the output state) that runs only
// when there is something new to show, and at most once per interval. New work after a quiet
// spell is shown at once, in the same wake-up as the poll tick that brought it; work that comes
// sooner waits for the refresh's own timer. With nothing new the timer stays stopped, so a slow
// or silent stream wakes the GUI thread only when its samples arrive. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QTimer;

namespace kvt {

class RefreshGate : public QObject
{
    Q_OBJECT
public:
    /// `timer` is the refresh's named timer: the gate takes its timeout, and its interval is the
    /// refresh's shortest period. `refresh` does the work; `clock` gives monotonic seconds.
    RefreshGate(QTimer* timer, std::function<void()> refresh, std::function<double()> clock,
        QObject* parent = nullptr);

    /// From now on refreshes run, at most one per `interval_ms`. The timer starts, so what is
    /// already waiting is shown on its first tick.
    void start(int interval_ms);
    /// No refresh runs until the next start(); the timer stops.
    void stop();
    /// A started gate restarts at the new interval; a stopped one only keeps it for its start.
    void set_interval(int interval_ms);

    bool started() const { return started_; }

    /// Something new to show. Cheap enough for every sample; the refresh runs once for all the
    /// work of one wake-up, after the code that brought it has returned to the event loop.
    void work_arrived();

private:
    void run_if_due();
    void handle_timeout();
    void run(double now);

    QPointer<QTimer> timer_;
    std::function<void()> refresh_;
    std::function<double()> clock_;
    bool started_ = false;
    bool pending_ = false; // work not shown yet
    bool posted_ = false; // a run_if_due is queued for this wake-up
    double last_run_ = -1e300;
    double next_slot_ = -1e300; // refreshes keep to a cadence one interval apart
};

} // namespace kvt
