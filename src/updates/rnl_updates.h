// The updates dialog RNLUpdates: the window, with the ways in to the program's version check
// (AppVersionCheck), the firmware version check (FirmwareVersionCheck), the confirmed update and
// the advanced tool. It owns the port hand-over with the main window (PortHandover), the one
// reservation of the tester (TesterReservation) and the update chooser's updates (UpdateChooser,
// with the full update). It reaches the main window only through UpdatesHost. GUI thread only.
#pragma once

#include "app_version_check.h"
#include "auto_firmware_flasher.h"
#include "auto_update.h"
#include "firmware_version.h"
#include "firmware_version_check.h"
#include "port_handover.h"
#include "tester_reservation.h"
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

    /// A firmware version check is running.
    bool _firmware_version_checking() const { return firmware_check_.checking(); }

    /// Shows the dialog on top of the other windows and activates it.
    void show();
    /// Gives the main window back disconnected, then closes (which restores once more).
    bool close();

    /// The port hand-over with the main window.
    kvt::PortHandover& port_handover() { return port_handover_; }

    /// The update chooser's updates.
    kvt::UpdateChooser& chooser() { return chooser_; }

    const kvt::UpdateChooser& chooser() const { return chooser_; }

    /// The one reservation of the tester: every way in to a flash asks it.
    kvt::TesterReservation& reservation() { return reservation_; }

    const kvt::TesterReservation& reservation() const { return reservation_; }

    // ---- firmware version check -------------------------------------------------------------
    /// Slot of btnFWupdatekKey: exactly Shift opens the advanced tool, else the version check.
    void update_firmware();
    void show_advanced_firmware_dialog();

    /// The firmware version check; its steps keep their names there.
    kvt::FirmwareVersionCheck& firmware_check() { return firmware_check_; }

    void check_firmware_version_before_update()
    {
        firmware_check_.check_firmware_version_before_update();
    }

    static bool _is_valid_firmware_version(const QString& version)
    {
        return kvt::FirmwareVersionCheck::_is_valid_firmware_version(version);
    }

    static bool _is_firmware_version_newer(const QJsonValue& new_version, const QString& current)
    {
        return kvt::FirmwareVersionCheck::_is_firmware_version_newer(new_version, current);
    }

    void show_force_update_dialog(const QString& reason)
    {
        firmware_check_.show_force_update_dialog(reason);
    }

    /// The hand-over, then the update chooser.
    void _start_confirmed_firmware_update();
    /// Slot of pushButton: the program's own version check.
    void handle_update_button();

    /// Replaces the advanced firmware tool (the default one says it is not there yet).
    void set_advanced_tool(AdvancedTool tool) { advanced_tool_ = std::move(tool); }

    /// The busy box of the running firmware version check, or null.
    QProgressDialog* busy_box() const { return firmware_check_.busy_box(); }

    QTimer* device_version_timeout_timer() const
    {
        return firmware_check_.device_version_timeout_timer();
    }

    QTimer* device_version_poll_timer() const
    {
        return firmware_check_.device_version_poll_timer();
    }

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
    void drop_waiting_handover();
    /// A way in refused while the tester is lent: the box says what holds it.
    void refuse_busy();
    /// The main window given back disconnected; a failure is logged.
    void restore_main_window();

    kvt::UpdatesHost* host_;
    kvt::UpdateServerConfig server_;
    UpdatesTimings timings_;
    AdvancedTool advanced_tool_;
    kvt::FirmwareVersionCheck firmware_check_;
    kvt::TesterReservation reservation_; // before the hand-over and the chooser, which keep it
    kvt::PortHandover port_handover_;
    kvt::UpdateChooser chooser_;
    quint64 handover_loan_ = 0; // the confirmed start's: its later steps run only while it holds

    // program version check and updater hand-over
    QPointer<kvt::AppVersionCheck> app_check_;
    QPointer<kvt::UpdaterHandover> handover_;
};
