// The advanced firmware tool: the tester's connection as the main window holds it, the
// bootloader and fastboot commands, a download of the system image and a direct flash by
// hand. Opened modally over the updates dialog, whose reservation of the tester its flash holds
// from start to end. All window work runs on the GUI thread; the download runs on a GuiWorker,
// the flash through an UpdateRunner, and both report through the one way back (gui_thread.h).
#pragma once

#include "auto_firmware_flasher.h"
#include "device_handle.h"
#include "firmware_downloader.h"
#include "gui_thread.h"
#include "tester_reservation.h"
#include "update_runner.h"
#include "updates_host.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class RNLUpdates;

/// Waits of the tool, in milliseconds. Defaults are the documented values; tests shrink them.
struct AdvancedFirmwareTimings
{
    int connection_poll_ms = 1000; ///< connection_timer
    int reconnect_delay_ms = 2000; ///< after a successful flash, before _start_auto_reconnect
};

class AdvancedFirmwareDialog : public QDialog
{
    Q_OBJECT

public:
    /// `parent_window` is the updates dialog (its hand-over steps and device windows), `host`
    /// the main window.
    AdvancedFirmwareDialog(RNLUpdates* parent_window, kvt::UpdatesHost* host,
        kvt::FlasherOptions options = {}, AdvancedFirmwareTimings timings = {});
    /// Ends the device windows, stops a flash still running and joins what is left of it.
    ~AdvancedFirmwareDialog() override;

    RNLUpdates* parent_window;
    QTimer* connection_timer;

    /// True from the start of a flash until its end is shown: while it holds the tester.
    bool is_flashing() const { return reservation().holds(loan_); }

    QLabel* connection_label;
    QLineEdit* file_path_edit;
    QPushButton* browse_button;
    QPushButton* auto_download_btn;
    QPushButton* enter_bootloader_btn;
    QPushButton* bootloader_rx_btn;
    QPushButton* start_flash_btn;
    QPushButton* stop_flash_btn;
    QProgressBar* progress_bar;
    QLabel* status_label;
    QPlainTextEdit* log_text;
    QPushButton* close_button;

    /// The flasher of the running (or just ended) flash, or null.
    kvt::AutoFirmwareFlasher* current_flasher() const
    {
        return runner_.flasher(QStringLiteral("system"));
    }

    void log_message(const QString& message);
    void update_connection_status();
    void enable_device_operations(bool enabled);
    void update_button_states();
    void on_file_path_changed();
    void browse_firmware_file();
    void auto_download_firmware();
    void enter_bootloader();
    void enter_bootloader_rx();
    void start_flash();
    void update_progress(int value);
    void update_status(const QString& text);
    void flash_complete(bool success);
    void flash_error(const QString& error);
    void stop_flash();
    std::optional<QString> select_bootloader_device(const std::vector<kvt::DevicePair>& devices);
    void show_debug_info();
    void close_dialog();

    /// The handle the running flash uses (opened after the hand-over), or null.
    std::shared_ptr<kvt::DeviceHandle> flash_handle() const { return flash_handle_; }

    /// True while the download thread has not been joined.
    bool download_running() const { return download_.running(); }

    /// True while a flash's flasher (and so its threads) still exists.
    bool flash_running() const { return runner_.alive(); }

    /// The runner of this tool's flashes: its waits carry the device windows they ask for.
    kvt::UpdateRunner& runner() { return runner_; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    /// The updates dialog's reservation (this window's own when it has no updates dialog).
    kvt::TesterReservation& reservation() const;
    /// The main window's handle for a command by hand; null, with the refusal logged, when
    /// no tester is connected, it is in bootloader mode (with `refuse_bootloader`), or a flash
    /// holds it.
    std::shared_ptr<kvt::DeviceHandle> handle_for_command(bool refuse_bootloader);
    void build_ui();
    void finish_download(bool ok, const QString& error);
    /// After the hand-over's waits: the flash's own handle and its run.
    void begin_flash(
        const QString& source, const QString& path, bool boot, const QString& port_name, int baud);
    void on_run_completed(bool success);
    /// The flash is over: its handle closes, the quit is allowed again, its run is let go.
    void end_flash();
    /// Closes the flash's handle, if any; a failure is logged.
    void close_flash_handle();
    /// From the hand-over's close of `port` to the flash's open of it by name: a look every
    /// detection interval at what the platform lists under that name in that mode.
    void watch_port(const QString& port, bool boot);
    void look_at_port();
    /// Ends the watch; true when the port was missing from a look, or came back as another.
    bool watched_port_left();
    /// Ends the watch without a last look.
    void end_watch();

    kvt::UpdatesHost* host_;
    kvt::FlasherOptions options_;
    AdvancedFirmwareTimings timings_;
    std::unique_ptr<kvt::FirmwareDownloader> downloader_;
    kvt::GuiWorker download_ { this };
    QString downloaded_path_; // the field's text that means the server's image; empty: none
    std::shared_ptr<kvt::DeviceHandle> flash_handle_; // outlives the run's use of it
    mutable kvt::TesterReservation own_reservation_; // only without an updates dialog
    quint64 loan_ = 0; // the running flash's hold on the tester
    quint64 flash_serial_ = 0; // raised at every start and stop: a hand-over's late step drops
    QString written_; // what the running flash writes, for its success text

    struct WatchedPort
    {
        QString port;
        kvt::TesterMode mode = kvt::TesterMode::normal;
        kvt::PortInfo first; // as listed when the flash was started
        bool left = false;
    };

    std::optional<WatchedPort> watched_; // none: not listed at the start, nothing to compare
    QTimer* watch_timer_ = nullptr;
    kvt::UpdateRunner runner_;
};
