/*
 * GuiWorker runs one job at a time on a std::thread and hands it a Report that queues closures to
 * a target QObject's thread. Exceptions from the job and from the queued closures are logged and
 * stop there. GuiWaits lets a worker run a function on the GUI thread and block until it ends or
 * is cancelled. Its calls are tracked under one mutex by tag. close(tag) refuses new calls for
 * that tag until open(tag), and cancel_all(), run by the destructor, refuses all of them.
 */
#include "gui_thread.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QApplication>
#include <QDialog>
#include <QThread>

#include <exception>
#include <vector>

namespace kvt {

GuiWorker::~GuiWorker()
{
    join();
}

bool GuiWorker::start(std::function<void(const Report& report)> work)
{
    // A finished thread stays joinable until join(), so start() returns false until it is joined.
    if (thread_.joinable())
        return false;
    QObject* target = target_;
    thread_ = std::thread([target, work = std::move(work)] {
        // The job reaches the GUI only through report, which queues each closure to the target's
        // thread.
        const Report report = [target](
                                  std::function<void()> fn) { post_to_gui(target, std::move(fn)); };
        try {
            work(report);
        } catch (const std::exception& e) {
            updates_log().critical("Unhandled exception occurred: {}", e.what());
        } catch (...) {
            updates_log().critical("Unhandled exception occurred");
        }
    });
    return true;
}

void GuiWorker::join()
{
    // With no thread, or one already joined, this does nothing; the destructor depends on that.
    if (thread_.joinable())
        thread_.join();
}

void post_to_gui(QObject* target, std::function<void()> fn)
{
    // With no target the closure is dropped and never runs.
    if (!target)
        return;
    QMetaObject::invokeMethod(
        target,
        [fn = std::move(fn)] {
            try {
                fn();
            } catch (const std::exception& e) {
                updates_log().error("GUI call failed: {}", e.what());
            } catch (...) {
                updates_log().critical("Unhandled exception occurred");
            }
        },
        Qt::QueuedConnection);
}

GuiWaits::GuiWaits(QObject* gui_object) : gui_object_(gui_object) { }

GuiWaits::~GuiWaits()
{
    cancel_all();
}

bool GuiWaits::call_and_wait(std::uint64_t tag, std::function<void()> fn)
{
    // A GUI thread waiting for a call queued to itself would never wake, so the call is refused.
    if (QThread::currentThread() == gui_object_->thread()) {
        updates_log().error("A GUI-thread call cannot be waited for on the GUI thread");
        return false;
    }
    auto call = std::make_shared<Call>();
    call->tag = tag;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // After cancel_all() or close(tag), nothing more is queued for the tag and the caller gets
        // false.
        if (closing_ || closed_.count(tag) != 0)
            return false;
        calls_.push_back(call);
    }
    post_to_gui(gui_object_, [this, call, fn = std::move(fn)] {
        {
            std::lock_guard<std::mutex> g(mutex_);
            // A call cancelled before the GUI thread reached it never runs; its waiter has already
            // woken.
            if (call->cancelled)
                return;
        }
        // Kept so that a cancel closes only the windows this call put above it.
        call->modal_before = QApplication::activeModalWidget();
        call->on_screen = true;
        bool ran = false;
        // Whatever `fn` throws, its worker is let go.
        try {
            fn();
            ran = true;
        } catch (const std::exception& e) {
            updates_log().error("显示对话框失败: {}", e.what());
        } catch (...) {
            updates_log().error("显示对话框失败");
        }
        call->on_screen = false;
        {
            std::lock_guard<std::mutex> g(mutex_);
            call->done = true;
            // True only when fn returned normally and no cancel came while it ran.
            call->ran = ran && !call->cancelled;
        }
        cv_.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    // Either flag wakes the waiter, so a cancel frees it even while fn still runs; the shared call
    // outlives that late run.
    cv_.wait(lock, [&] { return call->done || call->cancelled; });
    calls_.remove(call);
    return call->ran;
}

void GuiWaits::cancel(std::uint64_t tag)
{
    cancel_where([tag](const Call& c) { return c.tag == tag; });
}

void GuiWaits::close(std::uint64_t tag)
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The tag is closed before the cancel, so no new call for it slips in between.
        closed_.insert(tag);
    }
    cancel(tag);
}

void GuiWaits::open(std::uint64_t tag)
{
    std::lock_guard<std::mutex> g(mutex_);
    closed_.erase(tag);
}

void GuiWaits::cancel_all()
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        closing_ = true;
    }
    cancel_where([](const Call&) { return true; });
}

void GuiWaits::cancel_where(const std::function<bool(const Call&)>& which)
{
    std::vector<std::shared_ptr<Call>> on_screen;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (const auto& call : calls_) {
            // Done and already-cancelled calls are skipped, so a repeated cancel does nothing
            // more.
            if (call->done || call->cancelled || !which(*call))
                continue;
            call->cancelled = true;
            // Only calls whose fn is running have windows to close; the others never run.
            if (call->on_screen)
                on_screen.push_back(call);
        }
    }
    cv_.notify_all();
    // Outside the lock: closing a window runs the rest of its call.
    for (const auto& call : on_screen)
        close_windows_of(*call);
}

void GuiWaits::close_windows_of(const Call& call)
{
    // The call's windows sit on top of the modal stack: close down to what was there before it.
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* top = QApplication::activeModalWidget();
        if (!top || top == call.modal_before)
            return;
        // reject() ends a dialog's exec() as cancelled; other modal widgets are closed.
        if (auto* dialog = qobject_cast<QDialog*>(top))
            dialog->reject();
        else
            top->close();
    }
}

} // namespace kvt
