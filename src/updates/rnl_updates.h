// The updates dialog RNLUpdates: the window with the program's and the firmware's version
// checks and the advanced tool's way in. It owns the port hand-over with the main window
// (PortHandover) and the update chooser's updates (UpdateChooser, with the full update). It
// reaches the main window only through UpdatesHost. GUI thread only.
#pragma once

#include "app_version_check.h"
#include "auto_firmware_flasher.h"
#include "auto_update.h"
#include "firmware_version.h"
#include "firmware_version_query.h"
#include "port_handover.h"
#include "update_chooser.h"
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

    /// The port hand-over with the main window.
    kvt::PortHandover& port_handover() { return port_handover_; }

    /// The update chooser's updates.
    kvt::UpdateChooser& chooser() { return chooser_; }

    const kvt::UpdateChooser& chooser() const { return chooser_; }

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
    void drop_waiting_handover();
    /// The main window given back disconnected; a failure is logged.
    void restore_main_window();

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
    kvt::PortHandover port_handover_;
    kvt::UpdateChooser chooser_;
    quint64 handover_serial_ = 0; // raised by each confirmed start and each close of the window:
        // the hand-over's later steps run only for the window still open on that start

    // program version check and updater hand-over
    QPointer<kvt::AppVersionCheck> app_check_;
    QPointer<kvt::UpdaterHandover> handover_;
};
