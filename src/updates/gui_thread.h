// The one way back from a flasher's threads to the GUI thread, for the updates dialog and the
// advanced firmware tool alike: a queued post to an object that lives on the GUI thread, and a
// GUI-thread call that a worker waits for, which a stop or the owner's end can cut short.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace kvt {

/// Any thread: runs `fn` on `target`'s thread, queued, in the order of the posts from one
/// thread; dropped when `target` is gone by then. Never blocks.
void post_to_gui(QObject* target, std::function<void()> fn);

/// One worker thread whose reports reach `target` on the GUI thread through post_to_gui, in the
/// order it made them. The worker never waits for the GUI thread, so the GUI thread may join it.
class GuiWorker
{
public:
    /// What the work calls to have `fn` run on the GUI thread; any thread, never blocks.
    using Report = std::function<void(std::function<void()> fn)>;

    /// `target` lives on the GUI thread and is not destroyed before join() has returned (its
    /// owner joins first); a report still queued when it goes is dropped.
    explicit GuiWorker(QObject* target) : target_(target) { }

    /// join()
    ~GuiWorker();
    GuiWorker(const GuiWorker&) = delete;
    GuiWorker& operator=(const GuiWorker&) = delete;

    /// GUI thread: runs `work` on a new thread; false (and nothing runs) while the last one has
    /// not been joined. An exception escaping `work` is logged.
    bool start(std::function<void(const Report& report)> work);

    /// GUI thread: true until the thread has been joined.
    bool running() const { return thread_.joinable(); }

    /// GUI thread: waits for the thread to end (the owner cancels its work first).
    void join();

private:
    QObject* target_;
    std::thread thread_;
};

/// GUI-thread calls that worker threads wait for (a device choice, the serial-port list). A
/// wait ends when its call has run, or when it is cancelled; a cancelled call that is on screen
/// has the modal windows it opened closed, so the worker goes on with "no answer" and the GUI
/// thread never waits for a worker that waits for it. Each call carries a tag (the run it
/// belongs to), so that the end of one run cancels only its own calls.
class GuiWaits
{
public:
    /// `gui_object` lives on the GUI thread and outlives this object.
    explicit GuiWaits(QObject* gui_object);
    /// Cancels every call (see cancel_all).
    ~GuiWaits();
    GuiWaits(const GuiWaits&) = delete;
    GuiWaits& operator=(const GuiWaits&) = delete;

    /// Worker threads only: runs `fn` on the GUI thread and waits. True when `fn` ran to its
    /// end; false when it threw, was cancelled, refused (its tag closed, or after cancel_all) or
    /// called on the GUI thread.
    bool call_and_wait(std::uint64_t tag, std::function<void()> fn);
    /// GUI thread: ends every wait of `tag`; later calls of `tag` are still shown.
    void cancel(std::uint64_t tag);
    /// GUI thread: ends every wait of `tag` and refuses its new calls until open(tag): a thread
    /// that asks just after its run was stopped gets no answer at once, so the GUI thread can
    /// wait for that thread.
    void close(std::uint64_t tag);
    /// GUI thread: `tag` takes calls again (a new run under the same tag).
    void open(std::uint64_t tag);
    /// GUI thread: ends every wait and refuses new ones (the owner is going).
    void cancel_all();

private:
    struct Call
    {
        std::uint64_t tag = 0;
        bool done = false; // the GUI side has returned
        bool ran = false; // ... and `fn` ran to its end, not cancelled
        bool cancelled = false;
        bool on_screen = false; // GUI thread only
        QPointer<QWidget> modal_before; // GUI thread only: the top modal window before the call
    };

    void cancel_where(const std::function<bool(const Call&)>& which);
    static void close_windows_of(const Call& call);

    QObject* gui_object_;
    std::mutex mutex_; // guards calls_, closed_, closing_ and every Call's done, ran, cancelled
    std::condition_variable cv_;
    std::list<std::shared_ptr<Call>> calls_;
    std::set<std::uint64_t> closed_;
    bool closing_ = false;
};

} // namespace kvt
