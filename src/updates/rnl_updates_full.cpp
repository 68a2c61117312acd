// The full update: the system phase, a bounded wait for the tester, the kernel-phase rebuild of
// the connection and the kernel update, on one progress bar, all on the GUI thread, driven by
// the flashers' completions and by single-shot timers.
#include "bootloader_api.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "prompts.h"
#include "rnl_updates.h"
#include "updates_ui.h"

#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <exception>

namespace {

using kvt::updates_log;

/// Monotonic: the wait's bound must not move with the wall clock.
qint64 now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void RNLUpdates::_execute_auto_full_update()
{
    try {
        full_update_state = FullUpdateState { true, false, false, QStringLiteral("system") };
        updates_log().info("开始全更新");
        _start_full_update_phase_system();
    } catch (const std::exception& e) {
        auto_firmware_update_error(
            QStringLiteral("启动全更新失败: ") + QString::fromUtf8(e.what()));
    }
}

void RNLUpdates::_on_full_update_system_complete(bool success)
{
    if (!full_update_state || !full_update_state->is_running)
        return;
    if (!success) {
        full_update_state->is_running = false;
        auto_firmware_update_error(QStringLiteral("系统固件更新失败，全更新流程已终止"));
        return;
    }
    full_update_state->system_completed = true;
    full_update_state->current_phase = QStringLiteral("reconnect");
    ui->btnFWupdatekKey->setText(QStringLiteral("固件更新"));
    ui->btnFWupdatekKey->setEnabled(true);
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress) {
        // The system half is done: the flasher's last progress report can come after its
        // completion (another queue), and the bar must not jump to 53 from below 50.
        chooser->set_progress(50);
        chooser->set_status(QStringLiteral("第2步/3步：系统固件更新完成，等待设备重启..."));
    }
    _start_full_update_phase_reconnect();
}

void RNLUpdates::_start_full_update_phase_reconnect()
{
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress) {
        chooser->set_status(QStringLiteral("第2步/3步：等待设备重启中..."));
        chooser->set_progress(53);
    }
    // Only the handle the system phase used counts: a connection the user opens later is
    // never taken over.
    reconnect_handle_ = auto_flasher_handle_;
    reconnect_started_ms_ = now_ms();
    const quint64 token = ++reconnect_token_;
    QTimer::singleShot(auto_timings_.reconnect_first_check_ms, this,
        [this, token] { full_update_reconnect_check(token); });
}

void RNLUpdates::full_update_reconnect_check(quint64 token)
{
    if (token != reconnect_token_ || !full_update_state || !full_update_state->is_running
        || full_update_state->current_phase != QStringLiteral("reconnect"))
        return;
    const std::shared_ptr<kvt::DeviceHandle> handle = host_ ? host_->api_handle() : nullptr;
    const kvt::SerialPortPtr port = handle ? handle->port() : nullptr;
    if (handle && handle == reconnect_handle_ && port && port->is_open()) {
        updates_log().info("设备已就绪，准备内核更新");
        QTimer::singleShot(auto_timings_.reconnect_settle_ms, this, [this, token] {
            if (token != reconnect_token_ || !full_update_state || !full_update_state->is_running)
                return;
            const std::shared_ptr<kvt::DeviceHandle> h = host_ ? host_->api_handle() : nullptr;
            if (auto* boot = dynamic_cast<kvt::BootloaderAPI*>(h.get())) {
                try {
                    const kvt::SerialPortPtr& p = boot->serial_port();
                    if (p && p->is_open() && p->in_waiting() > 0) {
                        const QByteArray dropped = p->read(p->in_waiting());
                        updates_log().info("已丢弃Bootloader串口中的 {} 字节", dropped.size());
                    }
                } catch (const std::exception& e) {
                    updates_log().warning("清空Bootloader串口失败: {}", e.what());
                }
            }
            full_update_state->current_phase = QStringLiteral("kernel");
            _start_full_update_phase_kernel();
        });
        return;
    }
    if (now_ms() - reconnect_started_ms_ >= auto_timings_.reconnect_bound_ms) {
        updates_log().error("等待设备重启超时 ({} ms)", auto_timings_.reconnect_bound_ms);
        fail_full_update_kernel_phase();
        return;
    }
    QTimer::singleShot(auto_timings_.reconnect_check_interval_ms, this,
        [this, token] { full_update_reconnect_check(token); });
}

void RNLUpdates::_start_full_update_phase_kernel()
{
    ui->btnFWupdatekKey->setText(QStringLiteral("内核更新中..."));
    ui->btnFWupdatekKey->setEnabled(false);
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress) {
        chooser->set_status(QStringLiteral("第3步/3步：正在更新内核..."));
        chooser->set_progress(50);
    }
    _ensure_data_reading_stopped();
    _refresh_serial_connection_for_kernel_update();
    _validate_reconnection_for_kernel_update();
    _force_release_serial_exclusive_access();
    _execute_auto_kernel_update();
}

void RNLUpdates::fail_full_update_kernel_phase()
{
    if (full_update_state)
        full_update_state->is_running = false;
    _restore_main_window_state();
    auto_firmware_update_error(QStringLiteral("内核更新失败，但系统固件已成功更新"));
}

void RNLUpdates::_on_full_update_kernel_complete(bool success)
{
    if (!full_update_state || !full_update_state->is_running)
        return;
    if (!success) {
        fail_full_update_kernel_phase();
        return;
    }
    full_update_state->kernel_completed = true;
    full_update_state->current_phase = QStringLiteral("complete");
    full_update_state->is_running = false;
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress) {
        chooser->set_status(QStringLiteral("全更新完成！系统固件和内核均已更新"));
        chooser->set_progress(100);
        chooser->set_complete();
    }
    const quint64 run = run_.id;
    QTimer::singleShot(auto_timings_.full_success_box_delay_ms, this, [this, run] {
        if (run == run_.id)
            _show_full_update_success_dialog();
    });
    _restore_main_window_state();
    schedule_flasher_reap();
    ui->btnFWupdatekKey->setText(QStringLiteral("固件更新"));
    ui->btnFWupdatekKey->setEnabled(true);
}

void RNLUpdates::_show_full_update_success_dialog()
{
    show_success_box(QStringLiteral("全更新成功"), QStringLiteral("全更新成功完成！"),
        QStringLiteral("系统固件和内核均已成功更新，设备可以正常使用。"));
}
