// The firmware version check behind the updates dialog's firmware button: the tester's version
// through the main window's handle (its reply is decoded by the main window's poll tick), the
// server's version from /fw_version on a worker of its own, the comparison and the question
// boxes; a Yes hands over to the confirmed update. Its boxes are the updates dialog's. GUI
// thread only.
#pragma once

#include "auto_update.h"
#include "firmware_version.h"
#include "update_server_config.h"
#include "updates_host.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class QProgressDialog;
class QTimer;
class QWidget;

namespace kvt {

class FirmwareVersionQuery;

class FirmwareVersionCheck : public QObject
{
    Q_OBJECT

public:
    /// `window` is the updates dialog (the boxes' parent); `host` the main window (may be null).
    FirmwareVersionCheck(QWidget* window, UpdatesHost* host, const UpdateServerConfig& server,
        const UpdatesTimings& timings);
    ~FirmwareVersionCheck() override;

    /// A Yes in any of the three question boxes.
    void set_confirmed(std::function<void()> confirmed) { confirmed_ = std::move(confirmed); }

    /// The `_firmware_version_checking` flag: set at the check's start, cleared at each end.
    bool checking() const { return checking_; }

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

    /// The hand-over quiets the port: no reply is awaited any more.
    void stop_timers();

    /// The busy box of the running check, or null.
    QProgressDialog* busy_box() const { return busy_box_; }

    QTimer* device_version_timeout_timer() const { return device_timeout_timer_; }

    QTimer* device_version_poll_timer() const { return device_poll_timer_; }

private:
    void show_busy_box();
    void close_busy_box();
    void end_check();
    void handle_server_outcome(
        std::uint64_t token, const QString& device_version, const FirmwareVersionAnswer& answer);
    void drop_server_query();
    void confirm();

    QWidget* window_;
    UpdatesHost* host_;
    UpdateServerConfig server_;
    UpdatesTimings timings_;
    std::function<void()> confirmed_;
    bool checking_ = false;
    QTimer* device_timeout_timer_;
    QTimer* device_poll_timer_;
    QPointer<QTimer> server_guard_;
    QPointer<FirmwareVersionQuery> server_query_;
    QPointer<QProgressDialog> busy_box_;
    std::uint64_t last_token_ = 0;
    std::uint64_t active_token_ = 0; // the check whose server outcome is awaited; 0: none
};

} // namespace kvt
