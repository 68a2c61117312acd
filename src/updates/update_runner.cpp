#include "update_runner.h"

#include "device_handle.h"
#include "kvt_loggers.h"

#include <QTimer>

#include <stdexcept>

namespace kvt {

UpdateRunner::UpdateRunner(QObject* parent) : QObject(parent), bridge_(nullptr) { }

UpdateRunner::~UpdateRunner()
{
    shutdown();
}

quint64 UpdateRunner::begin(const FirmwareImage& image, std::shared_ptr<DeviceHandle> handle,
    KVTProtocol* protocol, const FlasherOptions& options, bool full)
{
    return begin_run(image, std::move(handle), protocol, options, full);
}

quint64 UpdateRunner::begin_direct(const FirmwareImage& image, std::shared_ptr<DeviceHandle> handle,
    KVTProtocol* protocol, const FlasherOptions& options, const QString& firmware_path)
{
    const quint64 run = begin_run(image, std::move(handle), protocol, options, false);
    run_.direct = true;
    run_.path = firmware_path;
    return run;
}

quint64 UpdateRunner::begin_run(const FirmwareImage& image, std::shared_ptr<DeviceHandle> handle,
    KVTProtocol* protocol, const FlasherOptions& options, bool full)
{
    if (!handle)
        throw std::runtime_error("No device handle");
    // Two runs never share a tester: the one going is stopped or ended first.
    if (running())
        throw std::logic_error("An update run is still going");
    if (!bridge_) {
        // Emitted on the GUI thread only: the flashers' reports are posted to it first.
        bridge_ = new UIUpdateSignals(this);
        connect(bridge_, &UIUpdateSignals::progress_update_signal, this,
            &UpdateRunner::deliver_progress);
        connect(
            bridge_, &UIUpdateSignals::status_update_signal, this, &UpdateRunner::deliver_status);
        connect(
            bridge_, &UIUpdateSignals::completion_signal, this, &UpdateRunner::deliver_completion);
    }
    release();
    run_ = Run {};
    run_.id = ++last_run_;
    run_.image = image.kind;
    run_.full = full;
    current_.run = run_.id;
    current_.flasher = make_image_flasher(image, handle->port(), protocol, options);
    current_.handle = std::move(handle);
    hook(*current_.flasher, run_.id);
    return run_.id;
}

void UpdateRunner::hook(AutoFirmwareFlasher& flasher, quint64 run)
{
    // The flasher reports on its one reporting thread, nothing after the completion; each
    // report is posted to the bridge, which lives on the GUI thread, and goes out there in the
    // order it came.
    UIUpdateSignals* bridge = bridge_;
    flasher.set_progress_callback([bridge, run](int percent) {
        post_to_gui(
            bridge, [bridge, run, percent] { emit bridge->progress_update_signal(run, percent); });
    });
    flasher.set_status_callback([bridge, run](const QString& text) {
        post_to_gui(bridge, [bridge, run, text] { emit bridge->status_update_signal(run, text); });
    });
    // The bridge is this runner's child: a posted call that outlives the runner is dropped.
    AutoFirmwareFlasher* self = &flasher;
    flasher.set_end_callback([this, bridge, run, self](const FlashEnd& end) {
        // Read on the run's thread at its end: the record it used, its serial number read.
        const ChosenTester tester = self->chosen_tester();
        auto finder = std::make_shared<const TesterFinder>(self->tester_finder());
        post_to_gui(bridge, [this, bridge, run, end, tester, finder] {
            if (run == run_.id) {
                run_.failure = end.failure;
                run_.cause = end.cause;
                if (!tester.empty())
                    run_.tester = tester;
                run_.finder = finder;
            }
            emit bridge->completion_signal(run, end.success);
        });
    });
    // Read on the flasher's thread: set before the start, never changed while a run goes on.
    const DeviceChoice choice = device_choice_;
    flasher.set_multi_device_callback(
        [choice, run](const std::vector<DevicePair>& devices) -> std::optional<QString> {
            if (!choice)
                return std::nullopt;
            return choice(devices, run);
        });
}

void UpdateRunner::set_chosen_tester(const ChosenTester& tester)
{
    if (current_.flasher && !run_.started)
        current_.flasher->set_chosen_tester(tester);
}

void UpdateRunner::announce_status(const QString& text)
{
    if (bridge_ && run_.id != 0)
        emit bridge_->status_update_signal(run_.id, text);
}

void UpdateRunner::announce_progress(int percent)
{
    if (bridge_ && run_.id != 0)
        emit bridge_->progress_update_signal(run_.id, percent);
}

void UpdateRunner::start()
{
    // Stopped or ended before its start (from inside the set-up): it never starts; and a run
    // starts once, even when its flasher would take a second start after its end.
    if (!running() || run_.started)
        return;
    if (!current_.flasher)
        throw std::runtime_error("No flasher");
    run_.started = true;
    // A fresh flasher per run: a refusal is never "a run goes on already", and the flasher
    // reports it and the failed completion on its reporting thread, in order.
    AutoFirmwareFlasher& flasher = *current_.flasher;
    if (run_.direct)
        flasher.start_direct_flash(run_.path);
    else
        flasher.start_auto_flash(false);
}

void UpdateRunner::start_reaping()
{
    if (!reap_timer_) {
        reap_timer_ = new QTimer(this);
        connect(reap_timer_, &QTimer::timeout, this, &UpdateRunner::reap);
    }
    reap_timer_->start(50);
}

void UpdateRunner::finish()
{
    if (run_.id == 0)
        return; // no run yet: tag 0 stays open for the callers that use it
    run_.finished = true;
    // A device window its threads ask for from now on gets no answer at once.
    waits_.close(run_.id);
}

void UpdateRunner::stop()
{
    if (run_.id == 0)
        return;
    run_.stopped = true;
    // No transfer may go on behind a window that says "已停止": whatever moment of its start
    // the run is at, its flasher stops (one not started yet is never started).
    waits_.close(run_.id);
    if (current_.flasher)
        current_.flasher->stop_flash();
    release();
}

void UpdateRunner::release()
{
    if (current_.flasher) {
        // Its run is over: a device window its threads still wait for closes, and none opens.
        waits_.close(current_.run);
        retired_.push_back(std::move(current_));
    }
    current_ = Lent {};
    if (retired_.empty())
        return;
    start_reaping();
    reap();
}

void UpdateRunner::reap()
{
    std::vector<Lent> keep;
    for (Lent& r : retired_) {
        if (!r.idle())
            keep.push_back(std::move(r));
    }
    retired_ = std::move(keep); // the idle ones are destroyed here: they wait for nothing
    if (retired_.empty() && reap_timer_)
        reap_timer_->stop();
}

void UpdateRunner::shutdown()
{
    // Every window a flasher thread waits for ends first, then every run is stopped: the joins
    // below wait for nothing that waits for this thread.
    waits_.cancel_all();
    if (current_.flasher)
        current_.flasher->stop_flash();
    for (Lent& r : retired_)
        r.flasher->stop_flash();
    // The flashers (they join their threads and deliver what is queued), then the handles whose
    // objects they borrowed.
    current_.flasher.reset();
    for (Lent& r : retired_)
        r.flasher.reset();
    retired_.clear();
    current_ = Lent {};
}

AutoFirmwareFlasher* UpdateRunner::flasher(const QString& kind) const
{
    return run_.image == kind ? current_.flasher.get() : nullptr;
}

void UpdateRunner::deliver_progress(quint64 run, int percent)
{
    // After its end a run's late percentages (100 comes twice) have nothing to show.
    if (!is_current(run) || run_.finished)
        return;
    emit progress(run, run_.full ? full_update_bar(run_.image, percent) : percent);
}

void UpdateRunner::deliver_status(quint64 run, const QString& text)
{
    if (!is_current(run) || run_.finished) {
        updates_log().debug("丢弃已停止、已结束或更早的更新的状态: {}", text);
        return;
    }
    emit status(run, text);
}

void UpdateRunner::deliver_completion(quint64 run, bool success)
{
    if (!is_current(run) || run_.finished) {
        updates_log().info("忽略已停止或更早的更新的完成信号 (run {}, {})", run, success);
        return;
    }
    emit completed(success);
}

} // namespace kvt
