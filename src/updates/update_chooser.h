// The update chooser's updates: the chooser window, whose start buttons come from the image
// table, a single image's run from it, the connect made for the update, the ends, the stop, and
// the device windows that a flasher thread waits for. The full update's phases are FullUpdate's.
// Whether the update goes is the tester's reservation (the updates dialog's), which it holds
// from its start to its end; the current run's state is the runner's; the full update's phase is
// FullUpdate's. GUI thread only.
#pragma once

#include "auto_firmware_progress_dialog.h"
#include "auto_update.h"
#include "firmware_images.h"
#include "full_update.h"
#include "gui_thread.h"
#include "tester_reservation.h"
#include "update_runner.h"
#include "update_server_config.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QPushButton;
class QWidget;

namespace kvt {

class PortHandover;

class UpdateChooser : public QObject, private FullUpdateHost, private FullUpdateSink
{
    Q_OBJECT

public:
    /// `window` is the updates dialog: the parent of the chooser and the boxes; `reservation`
    /// its reservation of the tester, which outlives this object.
    UpdateChooser(QWidget* window, PortHandover& handover, TesterReservation& reservation,
        const UpdateServerConfig& server);
    /// shutdown()
    ~UpdateChooser() override;

    /// The chooser window of the current update, or null.
    QPointer<AutoFirmwareProgressDialog> auto_firmware_progress;

    /// The updates dialog's firmware button, which says what runs.
    void set_firmware_button(QPushButton* button) { button_ = button; }

    /// Server, waits and time-outs of the flashers (default: the updates dialog's server).
    void set_flasher_options(const FlasherOptions& options) { flasher_options_ = options; }

    void set_auto_update_timings(const AutoUpdateTimings& timings) { timings_ = timings; }

    /// The device windows and the configured baud rate, from the main window's side.
    void set_update_support(UpdateSupport support) { support_ = std::move(support); }

    /// Opens a new chooser showing the detected device mode.
    void start_auto_firmware_update();
    /// "bootloader模式", "正常模式", "未检测到设备" or "检测失败".
    QString _detect_device_mode();
    /// The mode of the tester the user was connected to when the update was confirmed (with
    /// none connected: _detect_device_mode).
    QString chosen_tester_mode();
    /// Connects to the chosen tester, found by what it is; without a chosen tester to the one
    /// present, or to the one the user picks (which becomes the chosen tester). False with
    /// `failure` saying why, where it knows.
    bool _try_auto_connect_device(QString* failure = nullptr);
    /// Opens a handle of the right kind on `port` and puts it into `api` alone.
    bool _connect_to_device(const QString& port);
    /// The chooser's start button of `kind`'s row: a single update of that image. The image the
    /// full update writes first shows the full update's first step.
    void start_single_image_update(const QString& kind);
    /// The full update: FullUpdate's phases.
    void _execute_auto_full_update();
    /// The current run's end: routes a full update's phases or ends a single update.
    void auto_firmware_update_complete(bool success);
    /// Every failure before a flasher's completion: the chooser shows `text`, no box.
    void auto_firmware_update_error(const QString& text);
    void cancel_firmware_update();
    /// Yes in a stop question, a new confirmed start, or the updates dialog closing.
    void stop_running_update();
    /// The updates dialog has closed: an update that goes on stops, without a question.
    void handle_updates_dialog_closed();

    /// Flasher threads only: the device chooser on the GUI thread, waited for through `waits`
    /// under `tag` (a run): the end of that run, or of the updates, closes it and gives none.
    std::optional<QString> select_bootloader_device(
        GuiWaits& waits, const std::vector<DevicePair>& devices, std::uint64_t tag);

    /// The same through this chooser's runner.
    std::optional<QString> select_bootloader_device(
        const std::vector<DevicePair>& devices, std::uint64_t tag = 0)
    {
        return select_bootloader_device(runner_.waits(), devices, tag);
    }

    /// Flasher threads only: the serial-port list on the GUI thread, waited for likewise.
    void show_serial_devices_debug(GuiWaits& waits, std::uint64_t tag);

    void show_serial_devices_debug(std::uint64_t tag = 0)
    {
        show_serial_devices_debug(runner_.waits(), tag);
    }

    /// True from a start of a single or full update to its end or stop, its waits included:
    /// while this chooser's update holds the tester.
    bool update_in_progress() const { return reservation_.holds(update_.loan); }

    /// True while a flasher of an update (and so its threads) still exists.
    bool flashers_alive() const { return runner_.alive(); }

    /// The flasher of the running (or just ended) run of `kind`, or null; a flasher stays until
    /// its run has ended.
    AutoFirmwareFlasher* flasher(const QString& kind) const { return runner_.flasher(kind); }

    /// The id of the current (or last) run, whose reports the chooser window shows.
    quint64 current_run() const { return runner_.run(); }

    /// The progress bridge, made by the first update that needs it.
    UIUpdateSignals* ui_signals() const { return runner_.bridge(); }

    const FullUpdate& full_update() const { return full_; }

    /// Stops and joins every thread of the updates; the destructor calls it.
    void shutdown();

private:
    /// The update's loan of the tester (it goes while the loan is held; whether it is a full
    /// update is the loan's user). `serial` rises at every start and stop: a step or a box of
    /// an earlier one that comes late does nothing.
    struct Update
    {
        quint64 serial = 0;
        quint64 loan = 0;
    };

    /// The tester for an update of this chooser (`full`: the full update): the loan it holds
    /// already, else a new one. False, with a box, while something else has the tester.
    bool take_tester(bool full);

    /// The run of `image` from the handle in `api`, connected first when needed; `full`: a
    /// phase of the full update. Failures go to the error handler with the image's texts.
    void start_image_update(const FirmwareImage& image, bool full);
    /// The handle for a run whose tester is sent into its bootloader by command: the one in
    /// `api`, else the auto-connect's. `quieted`: it has just been quieted, and the run waits
    /// for the port to settle.
    std::shared_ptr<DeviceHandle> handle_for_command_entry(
        const FirmwareImage& image, bool& quieted);
    /// The handle for a fastboot run: an open port (and a protocol object in normal mode).
    std::shared_ptr<DeviceHandle> handle_for_fastboot(const FirmwareImage& image, bool& quieted);
    /// The run of `image` on `handle`, made and started.
    void begin_image_run(
        const FirmwareImage& image, bool full, std::shared_ptr<DeviceHandle> handle);
    /// The update ends (success, failure or stop): the firmware button is given back.
    void end_update();
    /// The finder's port for `chosen`; when it is gone and one other tester is there, the
    /// engineer may take that one (a question naming both), which becomes the chosen tester.
    bool connect_chosen_tester(const ChosenTester& chosen, QString* failure);
    void show_firmware_button(const QString& text, bool enabled) override;
    void forget_chooser();
    /// A successful end: the main window given back, the run let go, the box after `delay_ms`.
    void end_with_success_box(
        int delay_ms, const QString& title, const QString& text, const QString& informative);
    void show_run_progress(quint64 run, int percent);
    void show_run_status(quint64 run, const QString& text);
    FlasherOptions flasher_options() const;

    int normal_baudrate() const;

    // FullUpdateHost
    bool full_update_going() const override
    {
        return update_in_progress() && reservation_.user() == TesterReservation::User::full_update;
    }

    void start_image_run(const FirmwareImage& image, bool full) override
    {
        start_image_update(image, full);
    }

    void let_run_go() override { runner_.release(); }

    void end_with_success(int delay_ms, const QString& title, const QString& text,
        const QString& informative) override;
    void end_with_failure(const QString& text, const QString& box_text) override;

    // FullUpdateSink: the chooser window's lines, while there is one.
    void show_status(const QString& text) override;
    void show_bar(int percent) override;
    void show_log_line(const QString& text) override;
    void show_completed() override;

    QWidget* window_;
    QPushButton* button_ = nullptr;
    PortHandover& handover_;
    TesterReservation& reservation_;
    UpdateServerConfig server_;
    std::optional<FlasherOptions> flasher_options_;
    AutoUpdateTimings timings_;
    UpdateSupport support_;
    UpdateRunner runner_;
    Update update_;
    QString run_cause_; // the current run's last status before its end: what went wrong
    FullUpdate full_ { static_cast<FullUpdateHost&>(*this), static_cast<FullUpdateSink&>(*this),
        handover_ };
};

} // namespace kvt
