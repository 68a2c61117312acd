// The advanced firmware tool: the tester's connection as the main window holds it, the
// bootloader and fastboot commands, a download of the system image and a direct flash by
// hand. Opened modally over the updates dialog. All window work runs on the GUI thread; the
// download and the flash run on threads of their own and report through queued calls.
#pragma once

#include "auto_firmware_flasher.h"
#include "device_handle.h"
#include "flash_activity.h"
#include "updates_host.h"

#include <QDialog>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class RNLUpdates;

namespace kvt {
class GuiWaits;
}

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
    /// `parent_window` is the updates dialog (its hand-over steps), `host` the main window.
    AdvancedFirmwareDialog(RNLUpdates* parent_window, kvt::UpdatesHost* host,
        kvt::FlasherOptions options = {}, AdvancedFirmwareTimings timings = {});
    /// Stops a flash still running and joins its thread.
    ~AdvancedFirmwareDialog() override;

    RNLUpdates* parent_window;
    bool is_flashing = false;
    std::unique_ptr<kvt::AutoFirmwareFlasher> current_flasher;
    QTimer* connection_timer;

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

    /// The device chooser of a flash (flasher threads only); unset: none is chosen.
    kvt::DeviceChoiceCallback device_chooser;
    /// The serial-device listing asked for by a flash (flasher threads only); unset: logged.
    std::function<void()> debug_info;
    /// The waits that device_chooser and debug_info go through under wait_tag() (set with
    /// them): this tool closes its tag when a flash stops or ends and when it goes, so that a
    /// flash thread asking just then is refused rather than left waiting for the GUI thread.
    kvt::GuiWaits* device_waits = nullptr;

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

    /// True while the download or the flash thread has not been joined.
    bool download_running() const { return download_thread_.joinable(); }

    bool flash_thread_running() const { return flash_thread_.joinable(); }

    /// The tag of the device windows this tool's flash waits for (see RNLUpdates).
    std::uint64_t wait_tag() const { return wait_tag_; }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_ui();
    void finish_download(bool ok, const QString& error);
    void finish_flash_thread();
    void end_flash_thread();
    /// Ends the device windows of this tool's flash and refuses new ones.
    void close_device_windows();

    kvt::UpdatesHost* host_;
    kvt::FlasherOptions options_;
    AdvancedFirmwareTimings timings_;
    std::unique_ptr<kvt::AutoFirmwareFlasher> download_flasher_;
    std::thread download_thread_;
    std::shared_ptr<kvt::DeviceHandle> flash_handle_; // outlives current_flasher's use of it
    std::thread flash_thread_;
    std::unique_ptr<kvt::FlashActivity::Scope> flash_activity_;
    bool run_open_ = false; // the window has not shown this run's end yet
    std::atomic<bool> stop_requested_ { false }; // the flash thread must not begin or go on
    std::atomic<bool> flash_thread_done_ { true }; // the flash thread's body has returned
    QTimer* stop_retry_; // repeats the flasher's stop until its thread has ended
    // Apart from the update runs' tags, which count up from 1.
    const std::uint64_t wait_tag_ = std::uint64_t(1) << 63;
};
