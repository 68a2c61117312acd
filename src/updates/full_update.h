// The full update: the phases of kvt::full_update_phases() in order (each image's run, with a
// bounded wait for the tester and the rebuild of its connection between two), on one progress
// bar, driven by the runs' ends and by single-shot timers on the GUI thread. An image run after
// a wait that loses its tester, or gets no answer, goes back to the wait and starts again, a
// bounded number of times: the tester may restart under it. It gets what it needs and no more:
// the port hand-over, its timings and baud rate at its start, one record per ended image run,
// a progress sink and a small host; the phase is kept here only.
#pragma once

#include "auto_firmware_flasher.h"
#include "auto_update.h"
#include "firmware_images.h"
#include "gui_thread.h"
#include "tester_identity.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace kvt {

class DeviceHandle;
class PortHandover;

/// Where the full update shows itself: the chooser window's lines while there is one.
class FullUpdateSink
{
public:
    virtual void show_status(const QString& text) = 0;
    /// The one bar of the full update.
    virtual void show_bar(int percent) = 0;
    virtual void show_log_line(const QString& text) = 0;
    /// Every image is written.
    virtual void show_completed() = 0;

protected:
    ~FullUpdateSink() = default;
};

/// One image's run, as it ended.
struct ImageRunEnd
{
    QString kind; ///< the image's kind
    bool success = false;
    FlashFailure failure = FlashFailure::other;
    QString cause; ///< the run's last status before its end: what went wrong
    std::shared_ptr<DeviceHandle> handle; ///< the handle the run borrowed
    ChosenTester tester; ///< the chosen tester's record as the run left it
    /// What the run's looks knew of the ports at its end: the wait goes on from there.
    std::shared_ptr<const TesterFinder> finder;
};

/// What the full update asks of the updates that run it (the update chooser). GUI thread.
class FullUpdateHost
{
public:
    /// The tester's reservation says a full update of this host has it.
    virtual bool full_update_going() const = 0;
    /// The run of `image`, as a phase of the full update (`full`) or on its own.
    virtual void start_image_run(const FirmwareImage& image, bool full) = 0;
    /// The ended run's flasher goes aside; the handle stays where it is.
    virtual void let_run_go() = 0;
    virtual void show_firmware_button(const QString& text, bool enabled) = 0;
    /// The update ends well: the button given back, the main window given back, the box after
    /// `delay_ms`.
    virtual void end_with_success(
        int delay_ms, const QString& title, const QString& text, const QString& informative) = 0;
    /// The update ends as failed: the error handler with `text`, then the box "全更新失败".
    virtual void end_with_failure(const QString& text, const QString& box_text) = 0;

protected:
    ~FullUpdateHost() = default;
};

class FullUpdate : public QObject
{
    Q_OBJECT

public:
    /// An image's run after a wait goes back to the wait at most this many times.
    static constexpr int kMaxReturns = 2;

    /// All three outlive this object.
    FullUpdate(FullUpdateHost& host, FullUpdateSink& sink, PortHandover& handover);
    /// Joins a look that goes (it gives up first).
    ~FullUpdate() override;

    /// The record of the full update begun last (none before the first).
    const std::optional<FullUpdateState>& state() const { return state_; }

    /// True while the chooser's update going is a full update.
    bool running() const;

    /// From the phase's start, with the waits and the normal-mode baud rate of this update: a
    /// fresh record, then its first phase.
    void start(const AutoUpdateTimings& timings, int baudrate);
    /// A single update of the phase's image, shown as that phase's step (`full` false), or the
    /// full update's own phase.
    void start_image_phase(const FullUpdatePhase& phase, bool full);
    /// An ended run of the full update: counts only while its image's phase goes on.
    void on_image_complete(const ImageRunEnd& end);
    /// The update stopped or the chooser shut down: a wait for the tester ends.
    void end_wait();
    /// The set-up of `image`'s run after a wait found the tester's port closed (it restarted
    /// since the wait saw it): true when the update goes back to the wait.
    bool tester_gone_before_run(const FirmwareImage& image);

private:
    const FullUpdatePhase* current_phase() const;
    void start_phase(std::size_t index);
    /// An image that more images follow is written: the wait for the tester comes next.
    void image_written_more_follow();
    /// The last image is written: the full update is done.
    void last_image_written();
    /// The wait for the tester between two images.
    void start_wait();
    void wait_check(quint64 token);
    /// The image after the wait; only from the wait before it, never over a run that goes on.
    void start_image_after_wait();
    /// The run of the image after a wait, once its connection is rebuilt: back to the wait when
    /// the tester's port is gone already.
    void run_image_after_rebuild(const FirmwareImage& image);
    /// The image's run after a wait lost its tester (`why`): true when it goes back to the wait.
    bool return_to_wait(const QString& why);
    /// The run's own tester still in its bootloader on the handle's open port.
    bool still_in_bootloader() const;
    /// One look for the chosen tester back in normal mode, on the wait's worker (the serial
    /// number of a port may be asked over the link); the answer comes to wait_check's timer.
    void look_for_tester(quint64 token);
    void tester_back(quint64 token, const QString& port);
    /// The phase at `index` failed (`what_happened`: a run's failure or the wait running out):
    /// the images before it are written, the rest are not. The status line says what happened
    /// and a box follows.
    void fail_at(std::size_t index, const QString& what_happened);

    FullUpdateHost& host_;
    FullUpdateSink& sink_;
    PortHandover& handover_;
    AutoUpdateTimings timings_;
    int baudrate_ = 921600;
    std::optional<FullUpdateState> state_;
    /// The handle of the last ended run: the one the wait counts while it is still open.
    std::shared_ptr<DeviceHandle> last_run_handle_;
    /// The wait's finder, used only on the look's worker while a look goes, and its worker.
    std::shared_ptr<TesterFinder> finder_;
    std::shared_ptr<std::atomic<bool>> give_up_ = std::make_shared<std::atomic<bool>>(false);
    GuiWorker looker_ { this };
    QString last_refusal_; // the last look's: what the wait's failure says
    quint64 wait_token_ = 0; // across full updates: a check of an earlier wait ends
    /// Rises at every start and end_wait(): a step of an earlier update that comes late does
    /// nothing.
    quint64 serial_ = 0;
};

} // namespace kvt
