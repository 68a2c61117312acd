// The updates dialog RNLUpdates: the window from which the firmware version check runs, and
// the owner of the port hand-over that takes the device handle away from the main window
// around a firmware update and gives the window back disconnected. It reaches the main window
// only through UpdatesHost. Everything here runs on the GUI thread; the waits of the hand-over
// block it on purpose (the flasher must find the port quiet).
#pragma once

#include "app_version_check.h"
#include "auto_firmware_flasher.h"
#include "auto_firmware_progress_dialog.h"
#include "auto_kernel_flasher.h"
#include "auto_update.h"
#include "firmware_images.h"
#include "firmware_version.h"
#include "firmware_version_query.h"
#include "gui_thread.h"
#include "update_runner.h"
#include "update_server_config.h"
#include "updater_handover.h"
#include "updates_host.h"

#include <QDialog>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCloseEvent;
class QTimer;

namespace Ui {
class DialogUpdates;
}

/// Waits of the updates dialog, in milliseconds. Defaults are the documented values; tests
/// shrink them.
struct UpdatesTimings
{
    int device_version_timeout_ms = 5000; ///< the tester's version reply
    int device_version_poll_ms = 100; ///< look for that reply
    int server_guard_ms = 15000; ///< the server's outcome
    int server_request_timeout_ms = 10000; ///< the GET itself
    int reading_stopped_wait_ms = 500; ///< _ensure_data_reading_stopped
    int cleanup_wait_ms = 1000; ///< _cleanup_all_connections
    int kernel_refresh_wait_ms = 100; ///< _refresh_serial_connection_for_kernel_update
    int kernel_rebuild_wait_ms = 500; ///< _force_release_serial_exclusive_access
};

class RNLUpdates : public QDialog
{
    Q_OBJECT

public:
    /// Runs the advanced firmware tool modally over `parent`; throws when it cannot be built.
    using AdvancedTool = std::function<void(QWidget* parent)>;

    /// `host` is the main window (may be null: then the hand-over steps only log). Built
    /// without a parent window, as the program's single instance DialogUpdates.
    RNLUpdates(kvt::UpdatesHost* host, const QString& version,
        const kvt::UpdateServerConfig& server = {}, const UpdatesTimings& timings = {},
        QWidget* parent = nullptr);
    ~RNLUpdates() override;

    std::unique_ptr<Ui::DialogUpdates> ui;
    QString current_version;
    bool checking_updates = false;
    bool update_available = false;
    bool _firmware_version_checking = false;

    /// Shows the dialog on top of the other windows and activates it.
    void show();
    /// Gives the main window back disconnected, then closes (which restores once more).
    bool close();

    // ---- port hand-over -------------------------------------------------------------------
    /// Stops the main window's timers and poll, closes and drops its handle, shows "更新中".
    void _prepare_for_firmware_update();
    /// What follows a step of the hand-over once its wait is over.
    using Then = std::function<void()>;

    /// Quiets the handle in `api`: no async mode, waiting bytes dropped, parse_message
    /// blocked; then waits and runs `then`.
    void _ensure_data_reading_stopped(Then then = {});
    /// Closes and drops the handle in `api` (kept when the close fails), then waits and runs
    /// `then`.
    void _cleanup_all_connections(Then then = {});
    /// Closes whatever handle `api` holds and shows the main window disconnected. Safe to run
    /// any number of times.
    void _restore_main_window_state();
    /// Kernel phase of a full update, in this order: a bootloader port's buffers cleared, the
    /// handle's state logged, a normal-mode handle rebuilt into `api` (alone: nothing polls it).
    /// Each waits, then runs `then`; the rebuild's new handle opens after its wait.
    void _refresh_serial_connection_for_kernel_update(Then then = {});
    void _validate_reconnection_for_kernel_update();
    void _force_release_serial_exclusive_access(Then then = {});
    /// Lets parse_message of the handle in `api` give values again.
    void _clear_firmware_update_flag();
    /// Automatic reconnection is off: only says so in the log.
    void _start_auto_reconnect();

    // ---- firmware version check -------------------------------------------------------------
    /// Slot of btnFWupdatekKey: exactly Shift opens the advanced tool, else the version check.
    void update_firmware();
    void show_advanced_firmware_dialog();
    void check_firmware_version_before_update();
    void _poll_device_version_for_update();
    void _handle_device_version_timeout();
    void _check_server_firmware_version(const QString& device_version);
    void _compare_firmware_versions(
        const QString& device_version, const QJsonValue& server_version);
    void _handle_server_version_error(const QString& error);
    void _handle_server_timeout(std::uint64_t token);
    static bool _is_valid_firmware_version(const QString& version);
    static bool _is_firmware_version_newer(const QJsonValue& new_version, const QString& current);
    void show_firmware_update_available_dialog(const QString& device, const QString& server);
    void show_firmware_already_latest_dialog(const QString& device, const QString& server);
    void show_force_update_dialog(const QString& reason);
    /// The hand-over, then the update chooser.
    void _start_confirmed_firmware_update();
    /// Slot of pushButton: the program's own version check.
    void handle_update_button();

    /// Replaces the advanced firmware tool (the default one says it is not there yet).
    void set_advanced_tool(AdvancedTool tool) { advanced_tool_ = std::move(tool); }

    /// The busy box of the running check, or null.
    QProgressDialog* busy_box() const { return busy_box_; }

    QTimer* device_version_timeout_timer() const { return device_timeout_timer_; }

    QTimer* device_version_poll_timer() const { return device_poll_timer_; }

    const UpdatesTimings& timings() const { return timings_; }

    // ---- program version check and updater hand-over (rnl_updates_app_check.cpp) ---------
    /// The same rule as the main window's start-up check.
    static bool compare_versions(const QString& current, const QString& latest);
    /// Asks the server for the program's version; ignored while a check runs.
    void check_updates();
    void show_update_available(const QString& new_version);
    void show_no_update();
    void show_update_error(const QString& error);
    void reset_check_button();
    /// The updater hand-over, with this dialog as the parent of its boxes.
    void start_update_process();

    kvt::AppVersionTimings app_version_timings;
    /// Gives the hand-over its folder, platform and hooks (the main window's); unset: the
    /// executable's folder and this dialog's server.
    std::function<kvt::HandoverSetup()> handover_setup_provider;

    /// The running hand-over, or null.
    kvt::UpdaterHandover* handover() const { return handover_; }

    // ---- advanced firmware tool (advanced_firmware_dialog.cpp) ----------------------------
    /// Server, waits and time-outs of the tool's flasher and download (this dialog's server).
    kvt::FlasherOptions advanced_flasher_options;
    /// Builds the tool over this dialog and runs it modally.
    void run_advanced_firmware_dialog();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void show_busy_box();
    void close_busy_box();
    void end_check();
    void handle_server_outcome(std::uint64_t token, const QString& device_version,
        const kvt::FirmwareVersionAnswer& answer);
    void stop_check_timers();
    void drop_server_query();
    /// `then` after `ms` on a timer of this thread: the hand-over's waits never block it.
    void after_wait(int ms, Then then);
    void drop_waiting_handover();
    /// The rebuild's second half, after its wait: a new handle on `port_name` into `api`, or
    /// the old one back.
    void reopen_for_kernel_update(const std::shared_ptr<kvt::DeviceHandle>& old,
        const QString& port_name, int baudrate, bool own_tester_only);

    kvt::UpdatesHost* host_;
    kvt::UpdateServerConfig server_;
    UpdatesTimings timings_;
    AdvancedTool advanced_tool_;
    QTimer* device_timeout_timer_;
    QTimer* device_poll_timer_;
    QPointer<QTimer> server_guard_;
    QPointer<kvt::FirmwareVersionQuery> server_query_;
    QPointer<QProgressDialog> busy_box_;
    std::uint64_t last_token_ = 0;
    std::uint64_t active_token_ = 0; // the check whose server outcome is awaited; 0: none
    // ==== update chooser: system, kernel and full updates ===================================
public:
    /// The chooser of the current update, or null.
    QPointer<AutoFirmwareProgressDialog> auto_firmware_progress;
    std::optional<FullUpdateState> full_update_state;

    /// The flasher of the running (or just ended) system or kernel update, or null; a flasher
    /// stays until its run has ended.
    kvt::AutoFirmwareFlasher* current_auto_flasher() const
    {
        return runner_.flasher(QStringLiteral("system"));
    }

    kvt::AutoFirmwareFlasher* current_kernel_flasher() const
    {
        return runner_.flasher(QStringLiteral("kernel"));
    }

    /// The progress bridge, made by the first update that needs it.
    UIUpdateSignals* ui_signals() const { return runner_.bridge(); }

    /// Server, waits and time-outs of the flashers (default: this dialog's server).
    void set_flasher_options(const kvt::FlasherOptions& options) { flasher_options_ = options; }

    void set_auto_update_timings(const AutoUpdateTimings& timings) { auto_timings_ = timings; }

    /// The device windows and the configured baud rate, from the main window's side.
    void set_update_support(UpdateSupport support) { support_ = std::move(support); }

    const AutoUpdateTimings& auto_update_timings() const { return auto_timings_; }

    /// Opens a new chooser showing the detected device mode.
    void start_auto_firmware_update();
    /// "bootloader模式", "正常模式", "未检测到设备" or "检测失败".
    QString _detect_device_mode();
    /// Connects to the one tester present, or to the one the user picks; true on success.
    bool _try_auto_connect_device();
    /// Opens a handle of the right kind on `port` and puts it into `api` alone.
    bool _connect_to_device(const QString& port);
    /// The chooser's start button of `kind`'s row.
    void start_single_image_update(const QString& kind);
    void _start_system_firmware_update();
    /// The system image's run of a single update, shown as the full update's first step.
    void _start_full_update_phase_system();
    /// Starts the current run's flasher (of any image); a second call changes nothing.
    void _execute_auto_firmware_update();
    void _execute_auto_kernel_update();
    /// The current run's end: routes a full update's phases or ends a single update.
    void auto_firmware_update_complete(bool success);
    void _show_immediate_success_dialog();
    /// Every failure before a flasher's completion: the chooser shows `text`, no box.
    void auto_firmware_update_error(const QString& text);
    void cancel_firmware_update();
    /// Flasher threads only: shows the device chooser on the GUI thread and waits for it. The
    /// wait belongs to `tag` (a run, or the advanced tool's flash): the end of that run, or of
    /// this dialog, closes the chooser and gives none.
    std::optional<QString> select_bootloader_device(
        const std::vector<kvt::DevicePair>& devices, std::uint64_t tag = 0);
    /// Flasher threads only: shows the serial-port list on the GUI thread and waits for it.
    void show_serial_devices_debug(std::uint64_t tag = 0);
    /// The same two windows for another runner's flasher threads (the advanced tool's), through
    /// that runner's waits.
    std::optional<QString> choose_bootloader_device(
        kvt::GuiWaits& waits, const std::vector<kvt::DevicePair>& devices, std::uint64_t tag);
    void show_serial_devices(kvt::GuiWaits& waits, std::uint64_t tag);

    /// The full update: the phases of kvt::full_update_phases(), one after the other.
    void _execute_auto_full_update();
    /// The successful end of an image that more follow (the system image): the wait follows.
    void _on_full_update_system_complete(bool success);
    /// The wait for the tester between two images.
    void _start_full_update_phase_reconnect();
    /// The image after the wait (the kernel image).
    void _start_full_update_phase_kernel();
    /// The successful end of the last image (the kernel image): the full update is done.
    void _on_full_update_kernel_complete(bool success);
    void _show_full_update_success_dialog();

    /// True while a single or full update goes on (stopped and ended ones do not).
    bool update_in_progress() const;

    /// True while a flasher of an update (and so its threads) still exists.
    bool flashers_alive() const { return runner_.alive(); }

private:
    /// The run of `image` from the handle in `api`, connected first when needed; `full`: a phase
    /// of the full update. Failures go to the error handler with the image's texts.
    void start_image_update(const kvt::FirmwareImage& image, bool full);
    /// The handle for a run whose tester is sent into its bootloader by command: the one in
    /// `api`, else the auto-connect's.
    /// `quieted`: it has just been quieted, and the run waits for the port to settle.
    std::shared_ptr<kvt::DeviceHandle> handle_for_command_entry(
        const kvt::FirmwareImage& image, bool& quieted);
    /// The handle for a fastboot run: it needs an open port (and a protocol object in normal mode).
    std::shared_ptr<kvt::DeviceHandle> handle_for_fastboot(
        const kvt::FirmwareImage& image, bool& quieted);
    /// The run of `image` on `handle`, made and started.
    void begin_image_run(
        const kvt::FirmwareImage& image, bool full, std::shared_ptr<kvt::DeviceHandle> handle);
    void reset_firmware_button();
    void forget_chooser();
    /// A successful end: the main window given back, the run let go, `show_box` after `delay_ms`.
    void end_with_success_box(int delay_ms, void (RNLUpdates::*show_box)());
    /// The chooser goes, then the success box of a single or full update, on top.
    void show_success_box(const QString& title, const QString& text, const QString& informative);
    /// Yes in a stop question, or the updates dialog closing during an update.
    void stop_running_update();
    void handle_updates_dialog_closed();
    void show_run_progress(quint64 run, int percent);
    void show_run_status(quint64 run, const QString& text, bool ended);

    // The full update's steps over kvt::full_update_phases().
    void start_full_update_phase(std::size_t index);
    /// `full` false: a single update of the phase's image, showing the phase's step.
    void start_full_update_image_phase(const kvt::FullUpdatePhase& phase, bool full);
    /// The end of the run of `kind`: counts only while that image's phase goes on.
    void on_full_update_image_complete(const QString& kind, bool success);
    static std::size_t full_update_phase_of(const QString& kind);
    void full_update_reconnect_check(quint64 token);
    /// The run's own tester, back: "" while its bootloader handle is still open, else the
    /// normal-mode port it is listed on; none while it is not back.
    std::optional<QString> full_update_tester_back() const;
    /// The phase at `index` failed: the images before it are written, the rest are not. With
    /// `what_happened` (a run's failure or the wait running out), the status line says it and a
    /// box follows; without, a set-up failure: the chooser's log only.
    void fail_full_update_at(std::size_t index, const QString& what_happened = QString());
    const kvt::FullUpdatePhase* current_full_phase() const;

    kvt::FlasherOptions flasher_options() const;
    /// Stops and joins every thread of the updates; the destructor calls it.
    void shutdown_auto_updates();

    std::optional<kvt::FlasherOptions> flasher_options_;
    AutoUpdateTimings auto_timings_;
    UpdateSupport support_;
    kvt::UpdateRunner runner_;
    quint64 update_serial_ = 0; // raised at every start and stop: a late box of an earlier end
        // is not shown
    quint64 reconnect_token_ = 0; // across full updates: a check of an earlier wait ends
    bool closed_hook_ = false;
    quint64 pending_start_ = 0; // the update_serial_ of a run waiting for its port to settle
    quint64 handover_serial_ = 0; // raised by each confirmed start and each close of the window:
        // the hand-over's later steps run only for the window still open on that start
    QString run_cause_; // the current run's last status before its end: what went wrong
    // ==== end of update chooser ===============================================================

    // program version check and updater hand-over
    QPointer<kvt::AppVersionCheck> app_check_;
    QPointer<kvt::UpdaterHandover> handover_;
};
