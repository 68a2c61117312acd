#include "refresh_gate.h"

#include <QTimer>

#include <algorithm>

namespace kvt {

RefreshGate::RefreshGate(
    QTimer* timer, std::function<void()> refresh, std::function<double()> clock, QObject* parent)
    : QObject(parent), timer_(timer), refresh_(std::move(refresh)), clock_(std::move(clock))
{
    connect(timer_, &QTimer::timeout, this, &RefreshGate::handle_timeout);
}

void RefreshGate::start(int interval_ms)
{
    started_ = true;
    timer_->start(interval_ms);
}

void RefreshGate::stop()
{
    started_ = false;
    timer_->stop();
}

void RefreshGate::set_interval(int interval_ms)
{
    if (started_)
        timer_->start(interval_ms);
    else
        timer_->setInterval(interval_ms);
}

void RefreshGate::work_arrived()
{
    pending_ = true;
    if (!started_ || posted_)
        return; // shown by the start, or by the check already queued for this wake-up
    posted_ = true;
    QMetaObject::invokeMethod(this, &RefreshGate::run_if_due, Qt::QueuedConnection);
}

void RefreshGate::run_if_due()
{
    posted_ = false;
    if (!started_ || !pending_)
        return;
    const double now = clock_();
    const double interval = timer_->interval() / 1000.0;
    // A poll tick a little early or late against the last refresh still counts as the next one
    // of the cadence; without that slack every jittery tick would wait one more interval.
    const double slack = interval / 4;
    if (now >= next_slot_ - slack && now - last_run_ >= interval / 2) {
        timer_->stop();
        run(now);
    } else if (!timer_->isActive()) {
        // Too soon. Work that keeps coming is shown by the arrival that is due; the timer shows
        // what came last should nothing follow it.
        timer_->start();
    }
}

void RefreshGate::handle_timeout()
{
    // One tick at a time: the timer runs again only when work comes too soon after a refresh.
    timer_->stop();
    if (started_ && pending_)
        run(clock_());
}

void RefreshGate::run(double now)
{
    const double interval = timer_->interval() / 1000.0;
    pending_ = false;
    last_run_ = now;
    // On time (within an interval of its slot): the next slot keeps the cadence; after a quiet
    // spell the cadence starts again from now.
    next_slot_ = now - next_slot_ < interval ? next_slot_ + interval : now + interval;
    refresh_();
}

} // namespace kvt
