#include "full_update.h"

#include "bootloader_api.h"
#include "device_discovery.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "port_handover.h"
#include "prompts.h"
#include "update_chooser.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

namespace kvt {

namespace {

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
            names << firmware_image(kind).texts.name;
        return names.join(QStringLiteral("和"));
    }

} // namespace

FullUpdate::FullUpdate(UpdateChooser& chooser) : chooser_(chooser) { }

bool FullUpdate::running() const
{
    return state_ && chooser_.update_in_progress() && chooser_.update_.full;
}

const FullUpdatePhase* FullUpdate::current_phase() const
{
    const std::vector<FullUpdatePhase>& phases = full_update_phases();
    if (!state_)
        return nullptr;
    return state_->phase < phases.size() ? &phases[state_->phase] : nullptr;
}

void FullUpdate::start()
{
    state_ = FullUpdateState {};
    start_phase(0);
}

std::size_t FullUpdate::phase_of(const QString& kind)
{
    const std::vector<FullUpdatePhase>& phases = full_update_phases();
    for (std::size_t i = 0; i < phases.size(); ++i) {
        if (phases[i].image && phases[i].image->kind == kind)
            return i;
    }
    throw std::invalid_argument("The full update writes no image of kind " + kind.toStdString());
}

void FullUpdate::start_phase(std::size_t index)
{
    const std::vector<FullUpdatePhase>& phases = full_update_phases();
    if (!running() || index >= phases.size())
        return;
    const FullUpdatePhase& phase = phases[index];
    state_->phase = index;
    if (phase.image)
        start_image_phase(phase, true);
    else
        start_wait();
}

void FullUpdate::start_image_phase(const FullUpdatePhase& phase, bool full)
{
    const FirmwareImage& image = *phase.image;
    const bool after_restart = full && phase.step > 1;
    // The first image's button is set by its own start button; a later one is set here.
    if (after_restart)
        chooser_.show_firmware_button(image.texts.button, false);
    if (AutoFirmwareProgressDialog* chooser = chooser_.auto_firmware_progress) {
        chooser->set_status(QStringLiteral("第%1步/%2步：正在更新%3...")
                                .arg(phase.step)
                                .arg(phase.steps)
                                .arg(image.texts.name));
        chooser->set_progress(phase.bar_start);
    }
    if (!after_restart) {
        chooser_.start_image_update(image, full);
        return;
    }
    // The tester has restarted since the last image: its connection is built afresh, step by
    // step on timers. A stop or a new start meanwhile ends the chain.
    const quint64 serial = chooser_.update_.serial;
    auto going = [this, serial] { return serial == chooser_.update_.serial && running(); };
    const FirmwareImage* row = &image;
    PortHandover& handover = chooser_.handover_;
    ConnectionRebuild how;
    how.returned_port = state_->returned_port;
    how.baudrate = chooser_.support_.baudrate ? chooser_.support_.baudrate() : 921600;
    how.still_wanted = going;
    handover._ensure_data_reading_stopped([this, &handover, going, how, row, full] {
        if (!going())
            return;
        handover.clear_bootloader_buffers([this, &handover, going, how, row, full] {
            if (!going())
                return;
            handover.log_connection();
            handover.rebuild_connection(
                [this, going, row, full] {
                    if (going())
                        chooser_.start_image_update(*row, full);
                },
                how);
        });
    });
}

void FullUpdate::note_tester(const std::shared_ptr<DeviceHandle>& handle)
{
    if (!state_ || !state_->tester_port.isEmpty() || !handle->port())
        return;
    state_->tester_port = handle->port()->port();
    for (const auto& device : find_all_devices())
        state_->normal_ports_at_start << device.first;
}

void FullUpdate::on_image_complete(const QString& kind, bool success)
{
    // Only the ended run of the image the full update is writing now ends its phase.
    const FullUpdatePhase* phase = current_phase();
    const UpdateRunner& runner = chooser_.runner_;
    if (!running() || !phase || !phase->image || phase->image->kind != kind || !runner.full()
        || runner.image() != kind || !runner.finished()) {
        updates_log().warning("全更新不在{}阶段，忽略其完成信号", kind);
        return;
    }
    if (!success) {
        fail_at(state_->phase,
            QStringLiteral("%1更新失败: %2")
                .arg(phase->image->texts.name,
                    chooser_.run_cause_.isEmpty() ? QStringLiteral("烧录未完成")
                                                  : chooser_.run_cause_));
        return;
    }
    state_->completed << phase->image->kind;
    if (state_->phase + 1 < full_update_phases().size())
        image_written_more_follow();
    else
        last_image_written();
}

void FullUpdate::image_written_more_follow()
{
    const std::vector<FullUpdatePhase>& phases = full_update_phases();
    const FullUpdatePhase* phase = current_phase();
    // The update keeps the tester while it restarts: the firmware button stays busy.
    if (AutoFirmwareProgressDialog* chooser = chooser_.auto_firmware_progress) {
        // The image's share is done: the bar must not jump back from below it.
        chooser->set_progress(full_update_bar(phase->image->kind, 100));
        chooser->set_status(QStringLiteral("第%1步/%2步：%3更新完成，等待设备重启...")
                                .arg(phases[state_->phase + 1].step)
                                .arg(phase->steps)
                                .arg(phase->image->texts.name));
    }
    start_phase(state_->phase + 1);
}

void FullUpdate::last_image_written()
{
    const QString names = image_names(state_->completed);
    chooser_.end_update();
    if (AutoFirmwareProgressDialog* chooser = chooser_.auto_firmware_progress) {
        chooser->set_status(QStringLiteral("全更新完成！%1均已更新").arg(names));
        chooser->set_progress(100);
        chooser->set_complete();
    }
    chooser_.end_with_success_box(chooser_.timings_.full_success_box_delay_ms,
        QStringLiteral("全更新成功"), QStringLiteral("全更新成功完成！"),
        QStringLiteral("%1均已成功更新，设备可以正常使用。").arg(names));
}

void FullUpdate::start_wait()
{
    const FullUpdatePhase* phase = current_phase();
    if (AutoFirmwareProgressDialog* chooser = chooser_.auto_firmware_progress) {
        chooser->set_status(QStringLiteral("第%1步/%2步：等待设备重启中...")
                                .arg(phase ? phase->step : 0)
                                .arg(phase ? phase->steps : 0));
        chooser->set_progress(phase ? phase->bar_start : 0);
    }
    // Only the handle the last image's run used counts: a connection the user opens later is
    // never taken over.
    state_->wait_handle = chooser_.runner_.handle();
    state_->wait_started_ms = now_ms();
    const quint64 token = ++wait_token_;
    QTimer::singleShot(
        chooser_.timings_.reconnect_first_check_ms, this, [this, token] { wait_check(token); });
}

void FullUpdate::end_wait()
{
    ++wait_token_;
    if (state_)
        state_->wait_handle.reset();
}

std::optional<QString> FullUpdate::tester_back() const
{
    // Its bootloader handle still open, on a bootloader port that is still listed: the tester
    // has not restarted (a port left behind by a restart may still read as open).
    const std::shared_ptr<DeviceHandle> handle = chooser_.handover_.api();
    const SerialPortPtr port = handle ? handle->port() : nullptr;
    if (handle && handle == state_->wait_handle && port && port->is_open()) {
        for (const auto& device : find_bootloader_devices()) {
            if (device.first == port->port())
                return QString();
        }
    }
    if (state_->tester_port.isEmpty())
        return std::nullopt;
    // Back in normal mode: on the port the run began on, or, when that one is gone, on the one
    // normal-mode port that has appeared since. A tester listed before the run is never taken.
    QStringList appeared;
    for (const auto& device : find_all_devices()) {
        if (device.first == state_->tester_port)
            return device.first;
        if (!state_->normal_ports_at_start.contains(device.first))
            appeared << device.first;
    }
    if (appeared.size() == 1)
        return appeared.front();
    if (appeared.size() > 1)
        updates_log().warning(
            "出现 {} 个新的正常模式设备，无法确定哪个是本次更新的设备", appeared.size());
    return std::nullopt;
}

void FullUpdate::wait_check(quint64 token)
{
    const FullUpdatePhase* phase = current_phase();
    if (token != wait_token_ || !running() || !phase || phase->image)
        return;
    std::optional<QString> back;
    try {
        back = tester_back();
    } catch (const std::exception& e) {
        updates_log().warning("查找设备失败: {}", e.what());
    }
    const AutoUpdateTimings& timings = chooser_.timings_;
    if (back) {
        if (back->isEmpty())
            updates_log().info("设备仍在Bootloader模式，准备内核更新");
        else
            updates_log().info("设备已在正常模式下重新连接: {}", *back);
        const QString returned = *back;
        QTimer::singleShot(timings.reconnect_settle_ms, this, [this, token, returned] {
            if (token != wait_token_ || !running())
                return;
            state_->returned_port = returned;
            const std::shared_ptr<DeviceHandle> h = chooser_.handover_.api();
            if (auto* boot = dynamic_cast<BootloaderAPI*>(h.get()); boot && returned.isEmpty()) {
                try {
                    const SerialPortPtr& p = boot->serial_port();
                    if (p && p->is_open() && p->in_waiting() > 0) {
                        const QByteArray dropped = p->read(p->in_waiting());
                        updates_log().info("已丢弃Bootloader串口中的 {} 字节", dropped.size());
                    }
                } catch (const std::exception& e) {
                    updates_log().warning("清空Bootloader串口失败: {}", e.what());
                }
            }
            start_image_after_wait();
        });
        return;
    }
    if (now_ms() - state_->wait_started_ms >= timings.reconnect_bound_ms) {
        updates_log().error("等待设备重启超时 ({} ms)", timings.reconnect_bound_ms);
        fail_at(state_->phase,
            QStringLiteral("等待设备重启超时: %1 秒内未检测到本次更新的设备")
                .arg(QString::number(timings.reconnect_bound_ms / 1000.0, 'g', 3)));
        return;
    }
    QTimer::singleShot(
        timings.reconnect_check_interval_ms, this, [this, token] { wait_check(token); });
}

void FullUpdate::start_image_after_wait()
{
    const FullUpdatePhase* phase = current_phase();
    if (!phase || phase->image || state_->phase + 1 >= full_update_phases().size())
        return;
    ++wait_token_; // the wait's own checks end here
    start_phase(state_->phase + 1);
}

void FullUpdate::fail_at(std::size_t index, const QString& what_happened)
{
    const std::vector<FullUpdatePhase>& phases = full_update_phases();
    // A wait that fails is its next image's failure: that image is not written.
    const FirmwareImage* image = nullptr;
    for (std::size_t i = index; i < phases.size() && !image; ++i)
        image = phases[i].image;
    const QString name = image ? image->texts.name : QString();
    const QStringList written = state_ ? state_->completed : QStringList();
    const QString text = written.isEmpty()
        ? QStringLiteral("%1更新失败，全更新流程已终止").arg(name)
        : QStringLiteral("%1更新失败，但%2已成功更新").arg(name, image_names(written));
    // The status line says what went wrong, not the step that was going.
    if (AutoFirmwareProgressDialog* chooser = chooser_.auto_firmware_progress) {
        const FullUpdatePhase& phase = phases[std::min(index, phases.size() - 1)];
        chooser->set_status(
            QStringLiteral("第%1步/%2步：%3").arg(phase.step).arg(phase.steps).arg(what_happened));
    }
    chooser_.auto_firmware_update_error(text);
    critical(chooser_.window_, QStringLiteral("全更新失败"),
        text + QStringLiteral("\n") + what_happened);
}

} // namespace kvt
