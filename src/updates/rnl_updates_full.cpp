// The full update: the phases of kvt::full_update_phases() in order (each image's run, with a
// bounded wait for the tester and the rebuild of its connection between two), on one progress
// bar, all on the GUI thread, driven by the runs' completions and by single-shot timers.
#include "bootloader_api.h"
#include "device_discovery.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "prompts.h"
#include "rnl_updates.h"
#include "updates_ui.h"

#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

namespace {

using kvt::updates_log;

/// Monotonic: the wait's bound must not move with the wall clock.
qint64 now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// "系统固件和内核": the names of the image kinds in `kinds`.
QString image_names(const QStringList& kinds)
{
    QStringList names;
    for (const QString& kind : kinds)
        names << kvt::firmware_image(kind).texts.name;
    return names.join(QStringLiteral("和"));
}

} // namespace

const kvt::FullUpdatePhase* RNLUpdates::current_full_phase() const
{
    const std::vector<kvt::FullUpdatePhase>& phases = kvt::full_update_phases();
    if (!full_update_state)
        return nullptr;
    const std::size_t index = full_update_state->phase;
    return index < phases.size() ? &phases[index] : nullptr;
}

void RNLUpdates::_execute_auto_full_update()
{
    try {
        ++update_serial_;
        full_update_state = FullUpdateState {};
        full_update_state->is_running = true;
        updates_log().info("开始全更新");
        start_full_update_phase(0);
    } catch (const std::exception& e) {
        auto_firmware_update_error(
            QStringLiteral("启动全更新失败: ") + QString::fromUtf8(e.what()));
    }
}

std::size_t RNLUpdates::full_update_phase_of(const QString& kind)
{
    const std::vector<kvt::FullUpdatePhase>& phases = kvt::full_update_phases();
    for (std::size_t i = 0; i < phases.size(); ++i) {
        if (phases[i].image && phases[i].image->kind == kind)
            return i;
    }
    throw std::invalid_argument("The full update writes no image of kind " + kind.toStdString());
}

void RNLUpdates::start_full_update_phase(std::size_t index)
{
    const std::vector<kvt::FullUpdatePhase>& phases = kvt::full_update_phases();
    if (!full_update_state || !full_update_state->is_running || index >= phases.size())
        return;
    const kvt::FullUpdatePhase& phase = phases[index];
    full_update_state->phase = index;
    full_update_state->current_phase = phase.name();
    if (phase.image)
        start_full_update_image_phase(phase, true);
    else
        _start_full_update_phase_reconnect();
}

void RNLUpdates::start_full_update_image_phase(const kvt::FullUpdatePhase& phase, bool full)
{
    const kvt::FirmwareImage& image = *phase.image;
    const bool after_restart = full && phase.step > 1;
    // The first image's button is set by its own start button; a later one is set here.
    if (after_restart) {
        ui->btnFWupdatekKey->setText(image.texts.button);
        ui->btnFWupdatekKey->setEnabled(false);
    }
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress) {
        chooser->set_status(QStringLiteral("第%1步/%2步：正在更新%3...")
                                .arg(phase.step)
                                .arg(phase.steps)
                                .arg(image.texts.name));
        chooser->set_progress(phase.bar_start);
    }
    if (!after_restart) {
        start_image_update(image, full);
        return;
    }
    // The tester has restarted since the last image: its connection is built afresh, step by
    // step on timers. A stop or a new start meanwhile ends the chain.
    const quint64 serial = update_serial_;
    auto going = [this, serial] {
        return serial == update_serial_ && full_update_state && full_update_state->is_running;
    };
    const kvt::FirmwareImage* row = &image;
    _ensure_data_reading_stopped([this, going, row, full] {
        if (!going())
            return;
        _refresh_serial_connection_for_kernel_update([this, going, row, full] {
            if (!going())
                return;
            _validate_reconnection_for_kernel_update();
            _force_release_serial_exclusive_access([this, going, row, full] {
                if (going())
                    start_image_update(*row, full);
            });
        });
    });
}

void RNLUpdates::_start_full_update_phase_kernel()
{
    // The image after the wait (the kernel, in the table as it stands); only from the wait
    // before it: never over a run that goes on.
    const std::vector<kvt::FullUpdatePhase>& phases = kvt::full_update_phases();
    const kvt::FullUpdatePhase* phase = current_full_phase();
    if (!phase || phase->image || full_update_state->phase + 1 >= phases.size())
        return;
    ++reconnect_token_; // the wait's own checks end here
    start_full_update_phase(full_update_state->phase + 1);
}

void RNLUpdates::on_full_update_image_complete(const QString& kind, bool success)
{
    // Only the ended run of the image the full update is writing now ends its phase.
    const kvt::FullUpdatePhase* phase = current_full_phase();
    if (!full_update_state || !full_update_state->is_running || !phase || !phase->image
        || phase->image->kind != kind || !runner_.full() || runner_.image() != kind
        || !runner_.finished()) {
        updates_log().warning("全更新不在{}阶段，忽略其完成信号", kind);
        return;
    }
    if (!success) {
        fail_full_update_at(full_update_state->phase,
            QStringLiteral("%1更新失败: %2")
                .arg(phase->image->texts.name,
                    run_cause_.isEmpty() ? QStringLiteral("烧录未完成") : run_cause_));
        return;
    }
    full_update_state->completed << phase->image->kind;
    if (full_update_state->phase + 1 < kvt::full_update_phases().size())
        _on_full_update_system_complete(true);
    else
        _on_full_update_kernel_complete(true);
}

void RNLUpdates::_on_full_update_system_complete(bool success)
{
    // An image that more images follow (the system image, in the table as it stands): the
    // wait for the tester comes next.
    if (!success || !full_update_state || !full_update_state->is_running)
        return;
    const std::vector<kvt::FullUpdatePhase>& phases = kvt::full_update_phases();
    const kvt::FullUpdatePhase* phase = current_full_phase();
    if (!phase || !phase->image || full_update_state->phase + 1 >= phases.size())
        return;
    ui->btnFWupdatekKey->setText(QStringLiteral("固件更新"));
    ui->btnFWupdatekKey->setEnabled(true);
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress) {
        // The image's share is done: the flasher's last progress report can come after its
        // completion (another queue), and the bar must not jump back from below it.
        chooser->set_progress(kvt::full_update_bar(phase->image->kind, 100));
        chooser->set_status(QStringLiteral("第%1步/%2步：%3更新完成，等待设备重启...")
                                .arg(phases[full_update_state->phase + 1].step)
                                .arg(phase->steps)
                                .arg(phase->image->texts.name));
    }
    start_full_update_phase(full_update_state->phase + 1);
}

void RNLUpdates::_on_full_update_kernel_complete(bool success)
{
    // The last image (the kernel, in the table as it stands): the full update is done.
    if (!success || !full_update_state || !full_update_state->is_running)
        return;
    full_update_state->current_phase = QStringLiteral("complete");
    full_update_state->is_running = false;
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress) {
        chooser->set_status(QStringLiteral("全更新完成！%1均已更新")
                                .arg(image_names(full_update_state->completed)));
        chooser->set_progress(100);
        chooser->set_complete();
    }
    end_with_success_box(
        auto_timings_.full_success_box_delay_ms, &RNLUpdates::_show_full_update_success_dialog);
    ui->btnFWupdatekKey->setText(QStringLiteral("固件更新"));
    ui->btnFWupdatekKey->setEnabled(true);
}

void RNLUpdates::_start_full_update_phase_reconnect()
{
    const kvt::FullUpdatePhase* phase = current_full_phase();
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress) {
        chooser->set_status(QStringLiteral("第%1步/%2步：等待设备重启中...")
                                .arg(phase ? phase->step : 0)
                                .arg(phase ? phase->steps : 0));
        chooser->set_progress(phase ? phase->bar_start : 0);
    }
    // Only the handle the last image's run used counts: a connection the user opens later is
    // never taken over.
    if (full_update_state) {
        full_update_state->wait_handle = runner_.handle();
        full_update_state->wait_started_ms = now_ms();
    }
    const quint64 token = ++reconnect_token_;
    QTimer::singleShot(auto_timings_.reconnect_first_check_ms, this,
        [this, token] { full_update_reconnect_check(token); });
}

std::optional<QString> RNLUpdates::full_update_tester_back() const
{
    // Its bootloader handle still open, on a bootloader port that is still listed: the tester
    // has not restarted (a port left behind by a restart may still read as open).
    const std::shared_ptr<kvt::DeviceHandle> handle = host_ ? host_->api_handle() : nullptr;
    const kvt::SerialPortPtr port = handle ? handle->port() : nullptr;
    if (handle && full_update_state && handle == full_update_state->wait_handle && port
        && port->is_open()) {
        for (const auto& device : kvt::find_bootloader_devices()) {
            if (device.first == port->port())
                return QString();
        }
    }
    if (!full_update_state || full_update_state->tester_port.isEmpty())
        return std::nullopt;
    // Back in normal mode: on the port the run began on, or, when that one is gone, on the one
    // normal-mode port that has appeared since. A tester listed before the run is never taken.
    QStringList appeared;
    for (const auto& device : kvt::find_all_devices()) {
        if (device.first == full_update_state->tester_port)
            return device.first;
        if (!full_update_state->normal_ports_at_start.contains(device.first))
            appeared << device.first;
    }
    if (appeared.size() == 1)
        return appeared.front();
    if (appeared.size() > 1)
        updates_log().warning(
            "出现 {} 个新的正常模式设备，无法确定哪个是本次更新的设备", appeared.size());
    return std::nullopt;
}

void RNLUpdates::full_update_reconnect_check(quint64 token)
{
    const kvt::FullUpdatePhase* phase = current_full_phase();
    if (token != reconnect_token_ || !full_update_state || !full_update_state->is_running || !phase
        || phase->image)
        return;
    std::optional<QString> back;
    try {
        back = full_update_tester_back();
    } catch (const std::exception& e) {
        updates_log().warning("查找设备失败: {}", e.what());
    }
    if (back) {
        if (back->isEmpty())
            updates_log().info("设备仍在Bootloader模式，准备内核更新");
        else
            updates_log().info("设备已在正常模式下重新连接: {}", *back);
        const QString returned = *back;
        QTimer::singleShot(auto_timings_.reconnect_settle_ms, this, [this, token, returned] {
            if (token != reconnect_token_ || !full_update_state || !full_update_state->is_running)
                return;
            full_update_state->returned_port = returned;
            const std::shared_ptr<kvt::DeviceHandle> h = host_ ? host_->api_handle() : nullptr;
            if (auto* boot = dynamic_cast<kvt::BootloaderAPI*>(h.get());
                boot && returned.isEmpty()) {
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
            _start_full_update_phase_kernel();
        });
        return;
    }
    if (now_ms() - full_update_state->wait_started_ms >= auto_timings_.reconnect_bound_ms) {
        updates_log().error("等待设备重启超时 ({} ms)", auto_timings_.reconnect_bound_ms);
        fail_full_update_at(full_update_state->phase,
            QStringLiteral("等待设备重启超时: %1 秒内未检测到本次更新的设备")
                .arg(QString::number(auto_timings_.reconnect_bound_ms / 1000.0, 'g', 3)));
        return;
    }
    QTimer::singleShot(auto_timings_.reconnect_check_interval_ms, this,
        [this, token] { full_update_reconnect_check(token); });
}

void RNLUpdates::fail_full_update_at(std::size_t index, const QString& what_happened)
{
    const std::vector<kvt::FullUpdatePhase>& phases = kvt::full_update_phases();
    // A wait that fails is its next image's failure: that image is not written.
    const kvt::FirmwareImage* image = nullptr;
    for (std::size_t i = index; i < phases.size() && !image; ++i)
        image = phases[i].image;
    const QString name = image ? image->texts.name : QString();
    const QStringList written = full_update_state ? full_update_state->completed : QStringList();
    if (full_update_state)
        full_update_state->is_running = false;
    const QString text = written.isEmpty()
        ? QStringLiteral("%1更新失败，全更新流程已终止").arg(name)
        : QStringLiteral("%1更新失败，但%2已成功更新").arg(name, image_names(written));
    if (!what_happened.isEmpty()) {
        // The status line says what went wrong, not the step that was going.
        if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress) {
            const kvt::FullUpdatePhase& phase = phases[std::min(index, phases.size() - 1)];
            chooser->set_status(QStringLiteral("第%1步/%2步：%3")
                                    .arg(phase.step)
                                    .arg(phase.steps)
                                    .arg(what_happened));
        }
    }
    if (!written.isEmpty())
        _restore_main_window_state();
    auto_firmware_update_error(text);
    if (!what_happened.isEmpty())
        kvt::critical(
            this, QStringLiteral("全更新失败"), text + QStringLiteral("\n") + what_happened);
}

void RNLUpdates::_show_full_update_success_dialog()
{
    const QStringList all = full_update_state ? full_update_state->completed : QStringList();
    show_success_box(QStringLiteral("全更新成功"), QStringLiteral("全更新成功完成！"),
        QStringLiteral("%1均已成功更新，设备可以正常使用。").arg(image_names(all)));
}
