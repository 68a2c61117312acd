// The update chooser's runs, one at a time, on the GUI thread: a run's flasher made from its
// image's row, the device handle the flasher borrows, the reports carried back by run, the stop,
// and the flashers of ended runs, destroyed only once their threads are gone. The GUI thread
// never joins a flasher thread that may wait for it: a run's device windows close before its
// flasher is let go, and a flasher is destroyed when idle().
#pragma once

#include "auto_firmware_flasher.h"
#include "auto_update.h"
#include "firmware_images.h"
#include "gui_thread.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace kvt {

class DeviceHandle;

class UpdateRunner : public QObject
{
    Q_OBJECT

public:
    /// Flasher threads only: asks the user for one of `devices` for the run `run` (through
    /// waits(), under the run's tag); none when there is no answer.
    using DeviceChoice =
        std::function<std::optional<QString>(const std::vector<DevicePair>& devices, quint64 run)>;

    explicit UpdateRunner(QObject* parent = nullptr);
    /// shutdown()
    ~UpdateRunner() override;
    UpdateRunner(const UpdateRunner&) = delete;
    UpdateRunner& operator=(const UpdateRunner&) = delete;

    void set_device_choice(DeviceChoice choice) { device_choice_ = std::move(choice); }

    /// A new run of `image` on `handle` (protocol null: bootloader mode): the last run's flasher
    /// is let go, the new one is made from the image's row and hooked, but not started. Throws
    /// std::logic_error while a run still goes. A `full`
    /// run's percent is mapped onto the full update's bar. Returns the run's id.
    quint64 begin(const FirmwareImage& image, std::shared_ptr<DeviceHandle> handle,
        KVTProtocol* protocol, const FlasherOptions& options, bool full);
    /// The chosen tester for the current run's flasher (before start()): it sends nothing to a
    /// tester it cannot show to be this one. Unset: the run records the tester of its port.
    void set_chosen_tester(const ChosenTester& tester);
    /// A direct flash by hand (the advanced tool) on `handle`: `firmware_path` empty writes the
    /// server's image of `image`'s row, else that file's bytes after the download's image
    /// checks. Made and hooked like begin(), not started; a run's percent is its own.
    quint64 begin_direct(const FirmwareImage& image, std::shared_ptr<DeviceHandle> handle,
        KVTProtocol* protocol, const FlasherOptions& options, const QString& firmware_path);
    /// Emits a status of the current run, as its flasher would: it comes in order with theirs.
    void announce_status(const QString& text);
    /// Emits a percent of the current run (mapped like the flasher's).
    void announce_progress(int percent);
    /// Starts the current run's flasher, which returns at once; a run stopped, ended or started
    /// already is not started. A flasher that refuses to start reports why and its failed
    /// completion itself, in that order. Throws when there is no flasher.
    void start();

    /// The run's end has been handled: none of its reports or device windows count any more.
    void finish();
    /// The user stopped the run (or the full update it belongs to): its flasher stops at once,
    /// whatever moment of its start it is at, and is let go.
    void stop();
    /// The run's flasher and handle go aside until its threads have ended.
    void release();
    /// Stops and joins every flasher; the owner's end. Every device window closes first.
    void shutdown();

    /// The current run's id (0 before the first run).
    quint64 run() const { return run_.id; }

    /// The current run's image kind (empty before the first run).
    const QString& image() const { return run_.image; }

    bool full() const { return run_.full; }

    bool finished() const { return run_.finished; }

    /// Why the current run failed, once its completion has come (other when it did not say).
    FlashFailure failure() const { return run_.failure; }

    /// What the current run's flasher said of its failure where it knew more than its step
    /// (the finder's refusal); empty otherwise.
    const QString& failure_cause() const { return run_.cause; }

    /// The record the current run's flasher used, its serial number filled in, once its
    /// completion has come; none before.
    const std::optional<ChosenTester>& run_tester() const { return run_.tester; }

    /// What the current run's looks knew of the ports at its end; none before its completion.
    const std::shared_ptr<const TesterFinder>& run_finder() const { return run_.finder; }

    /// A run goes on: begun, neither ended nor stopped.
    bool running() const { return run_.id != 0 && !run_.finished && !run_.stopped; }

    /// The flasher of the current run while it is not let go, when its image is `kind`.
    AutoFirmwareFlasher* flasher(const QString& kind) const;

    /// The handle the current run's flasher borrows, while it is not let go.
    std::shared_ptr<DeviceHandle> handle() const { return current_.handle; }

    /// True while a flasher (and so its threads) still exists.
    bool alive() const { return current_.flasher || !retired_.empty(); }

    /// The progress bridge: every report of a flasher passes it on the GUI thread.
    UIUpdateSignals* bridge() const { return bridge_; }

    /// The GUI-thread calls the flasher threads wait for, tagged by run.
    GuiWaits& waits() { return waits_; }

signals:
    /// The current run's percent, mapped onto the bar it is shown on.
    void progress(quint64 run, int percent);
    /// A status of the current run, before its end (the flasher reports nothing after it).
    void status(quint64 run, const QString& text);
    /// The current run's completion (once, and never for a stopped run).
    void completed(bool success);

private:
    struct Run
    {
        quint64 id = 0;
        QString image;
        bool full = false;
        bool direct = false; ///< begin_direct's
        QString path; ///< the direct flash's file; empty: the server's image
        bool started = false;
        bool finished = false;
        bool stopped = false;
        FlashFailure failure = FlashFailure::other;
        QString cause;
        std::optional<ChosenTester> tester;
        std::shared_ptr<const TesterFinder> finder;
    };

    struct Lent
    {
        quint64 run = 0;
        std::unique_ptr<AutoFirmwareFlasher> flasher;
        std::shared_ptr<DeviceHandle> handle; // outlives the flasher that borrows its objects

        bool idle() const { return !flasher || flasher->idle(); }
    };

    bool is_current(quint64 run) const { return run != 0 && run == run_.id && !run_.stopped; }

    void hook(AutoFirmwareFlasher& flasher, quint64 run);
    quint64 begin_run(const FirmwareImage& image, std::shared_ptr<DeviceHandle> handle,
        KVTProtocol* protocol, const FlasherOptions& options, bool full);
    void start_reaping();
    void deliver_progress(quint64 run, int percent);
    void deliver_status(quint64 run, const QString& text);
    void deliver_completion(quint64 run, bool success);
    void reap();

    DeviceChoice device_choice_;
    UIUpdateSignals* bridge_;
    GuiWaits waits_ { this };
    Run run_;
    quint64 last_run_ = 0;
    Lent current_;
    std::vector<Lent> retired_; // flashers of ended runs, destroyed once idle
    QTimer* reap_timer_ = nullptr;
};

} // namespace kvt
