#include "full_update.h"

#include "bootloader_api.h"
#include "device_discovery.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "port_enumerator.h"
#include "port_handover.h"
#include "tester_answers.h"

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

    /// What a run's failure says of the tester, when it is one the wait may mend.
    std::optional<QString> lost_tester(FlashFailure failure)
    {
        switch (failure) {
        case FlashFailure::port_lost:
            return QStringLiteral("设备串口在首个数据包确认前断开");
        case FlashFailure::no_answer:
            return QStringLiteral("设备在首个数据包确认前无应答");
        case FlashFailure::lost_in_transfer:
            return QStringLiteral("设备串口在传输中断开");
        case FlashFailure::none:
        case FlashFailure::stopped:
        case FlashFailure::other:
            break;
        }
        return std::nullopt;
    }

    bool port_open(const std::shared_ptr<DeviceHandle>& handle)
    {
        const SerialPortPtr port = handle ? handle->port() : nullptr;
        return port && port->is_open();
    }

} // namespace

FullUpdate::FullUpdate(FullUpdateHost& host, FullUpdateSink& sink, PortHandover& handover)
    : host_(host), sink_(sink), handover_(handover)
{ }

FullUpdate::~FullUpdate()
{
    *give_up_ = true;
    looker_.join();
}

bool FullUpdate::running() const
{
    return state_ && host_.full_update_going();
}

const FullUpdatePhase* FullUpdate::current_phase() const
{
    const std::vector<FullUpdatePhase>& phases = full_update_phases();
    if (!state_)
        return nullptr;
    return state_->phase < phases.size() ? &phases[state_->phase] : nullptr;
}

void FullUpdate::start(const AutoUpdateTimings& timings, int baudrate)
{
    timings_ = timings;
    baudrate_ = baudrate;
    ++serial_;
    last_run_handle_.reset();
    state_ = FullUpdateState {};
    start_phase(0);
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
        host_.show_firmware_button(image.texts.button, false);
    sink_.show_status(QStringLiteral("第%1步/%2步：正在更新%3...")
                          .arg(phase.step)
                          .arg(phase.steps)
                          .arg(image.texts.name));
    sink_.show_bar(phase.bar_start);
    if (!after_restart) {
        host_.start_image_run(image, full);
        return;
    }
    // The tester has restarted since the last image: its connection is built afresh, step by
    // step on timers. A stop or a new start meanwhile ends the chain.
    const quint64 serial = serial_;
    auto going = [this, serial] { return serial == serial_ && running(); };
    const FirmwareImage* row = &image;
    PortHandover& handover = handover_;
    ConnectionRebuild how;
    how.returned_port = state_->returned_port;
    how.baudrate = baudrate_;
    how.still_wanted = going;
    handover._ensure_data_reading_stopped([this, &handover, going, how, row, full] {
        if (!going())
            return;
        handover.clear_bootloader_buffers([this, &handover, going, how, row, full] {
            if (!going())
                return;
            handover.log_connection();
            if (how.returned_port.isEmpty()) {
                // Still in its bootloader: the run's open port is all that shows the tester is
                // there. Closed and reopened by name after these waits, it would be whoever has
                // the name by then.
                run_image_after_rebuild(*row);
                return;
            }
            handover.rebuild_connection(
                [this, going, row] {
                    if (going())
                        run_image_after_rebuild(*row);
                },
                how);
        });
    });
}

void FullUpdate::run_image_after_rebuild(const FirmwareImage& image)
{
    // The tester may have restarted since the wait saw it: its port is gone before the run.
    if (!port_open(handover_.api()) && tester_gone_before_run(image))
        return;
    host_.start_image_run(image, true);
}

bool FullUpdate::tester_gone_before_run(const FirmwareImage& image)
{
    return return_to_wait(QStringLiteral("设备串口在%1更新开始前断开").arg(image.texts.name));
}

bool FullUpdate::return_to_wait(const QString& why)
{
    const std::vector<FullUpdatePhase>& phases = full_update_phases();
    const FullUpdatePhase* phase = current_phase();
    // Only an image that follows a wait goes back to it.
    if (!running() || !phase || !phase->image || state_->phase == 0
        || phases[state_->phase - 1].image || state_->returns >= kMaxReturns)
        return false;
    ++state_->returns;
    state_->return_cause = why;
    state_->returned_port.clear();
    updates_log().warning("{}更新中断（{}），返回等待设备 ({}/{})", phase->image->texts.name, why,
        state_->returns, kMaxReturns);
    sink_.show_log_line(QStringLiteral("%1更新中断：%2，重新等待设备 (%3/%4)")
                            .arg(phase->image->texts.name, why)
                            .arg(state_->returns)
                            .arg(kMaxReturns));
    // The update keeps the tester while it restarts: the firmware button stays busy.
    --state_->phase;
    start_wait(); // takes the ended run's handle as the one that counts while still open
    host_.let_run_go();
    return true;
}

void FullUpdate::on_image_complete(const ImageRunEnd& end)
{
    // Only the ended run of the image the full update is writing now ends its phase.
    const FullUpdatePhase* phase = current_phase();
    if (!running() || !phase || !phase->image || phase->image->kind != end.kind) {
        updates_log().warning("全更新不在{}阶段，忽略其完成信号", end.kind);
        return;
    }
    last_run_handle_ = end.handle;
    if (!end.tester.empty())
        state_->tester = end.tester;
    if (end.finder && end.finder->chosen().sn == state_->tester.sn
        && end.finder->chosen().port.port == state_->tester.port.port)
        state_->finder = end.finder;
    if (!end.success) {
        // A tester that restarts under the run is waited for again, and the image sent again
        // from its start.
        const std::optional<QString> lost = lost_tester(end.failure);
        if (lost && return_to_wait(*lost))
            return;
        const QString cause = end.cause.isEmpty() ? QStringLiteral("烧录未完成") : end.cause;
        QString text = QStringLiteral("%1更新失败: %2").arg(phase->image->texts.name, cause);
        if (lost && state_->returns > 0)
            text += QStringLiteral("（%1，已重新等待设备%2次）").arg(*lost).arg(state_->returns);
        fail_at(state_->phase, text);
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
    // The image's share is done: the bar must not jump back from below it.
    sink_.show_bar(full_update_bar(phase->image->kind, 100));
    sink_.show_status(QStringLiteral("第%1步/%2步：%3更新完成，等待设备重启...")
                          .arg(phases[state_->phase + 1].step)
                          .arg(phase->steps)
                          .arg(phase->image->texts.name));
    start_phase(state_->phase + 1);
}

void FullUpdate::last_image_written()
{
    const QString names = image_names(state_->completed);
    sink_.show_status(QStringLiteral("全更新完成！%1均已更新").arg(names));
    sink_.show_bar(100);
    sink_.show_completed();
    host_.end_with_success(timings_.full_success_box_delay_ms, QStringLiteral("全更新成功"),
        QStringLiteral("全更新成功完成！"),
        QStringLiteral("%1均已成功更新，设备可以正常使用。").arg(names));
}

void FullUpdate::start_wait()
{
    const FullUpdatePhase* phase = current_phase();
    sink_.show_status(QStringLiteral("第%1步/%2步：等待设备重启中...")
                          .arg(phase ? phase->step : 0)
                          .arg(phase ? phase->steps : 0));
    sink_.show_bar(phase ? phase->bar_start : 0);
    // Only the handle the last image's run used counts: a connection the user opens later is
    // never taken over.
    state_->wait_handle = last_run_handle_;
    state_->wait_started_ms = now_ms();
    last_refusal_.clear();
    // The chosen tester is on the port the last image was written on, its bootloader's: the
    // finder follows it from there back to normal mode, under whatever port name.
    *give_up_ = true; // a look of an earlier wait ends; this wait's looks have their own flag
    give_up_ = std::make_shared<std::atomic<bool>>(false);
    finder_.reset();
    if (!state_->tester.empty()) {
        finder_ = std::make_shared<TesterFinder>(
            state_->finder ? *state_->finder : TesterFinder(state_->tester));
        const SerialPortPtr port = last_run_handle_ ? last_run_handle_->port() : nullptr;
        if (port && !port->port().isEmpty()) {
            PortInfo origin { port->port(), QString(), kBootloaderModeVid, kBootloaderModePid,
                state_->tester.port.usb_path, state_->tester.port.serial_number };
            try {
                // Only the bootloader the run had open: once the tester has left it, a port
                // given that name (another tester's, or its own back) says nothing of it.
                for (const PortInfo& p : port_enumerator()->ports()) {
                    if (p.port == origin.port && in_mode(p, TesterMode::bootloader))
                        origin = p;
                }
            } catch (const std::exception& e) {
                updates_log().warning("列出串口失败: {}", e.what());
            }
            finder_->set_origin(origin);
        }
    } else {
        updates_log().error("全更新没有所选测试仪的记录，无法在等待中找回它");
    }
    const quint64 token = ++wait_token_;
    QTimer::singleShot(
        timings_.reconnect_first_check_ms, this, [this, token] { wait_check(token); });
}

void FullUpdate::end_wait()
{
    ++wait_token_;
    ++serial_;
    *give_up_ = true;
    if (state_)
        state_->wait_handle.reset();
}

bool FullUpdate::still_in_bootloader() const
{
    // Its bootloader handle still open, on a bootloader port that is still listed: the tester
    // has not restarted (a port left behind by a restart may still read as open).
    const std::shared_ptr<DeviceHandle> handle = handover_.api();
    const SerialPortPtr port = handle ? handle->port() : nullptr;
    if (!handle || handle != state_->wait_handle || !port || !port->is_open() || port->is_lost())
        return false;
    for (const auto& device : find_bootloader_devices()) {
        if (device.first == port->port())
            return true;
    }
    return false;
}

void FullUpdate::wait_check(quint64 token)
{
    const FullUpdatePhase* phase = current_phase();
    if (token != wait_token_ || !running() || !phase || phase->image)
        return;
    if (looker_.running()) { // a look of an earlier wait is still ending
        QTimer::singleShot(
            timings_.reconnect_check_interval_ms, this, [this, token] { wait_check(token); });
        return;
    }
    bool boot = false;
    try {
        boot = still_in_bootloader();
    } catch (const std::exception& e) {
        updates_log().warning("查找设备失败: {}", e.what());
    }
    if (boot) {
        updates_log().info("设备仍在Bootloader模式，准备内核更新");
        tester_back(token, QString());
        return;
    }
    if (now_ms() - state_->wait_started_ms >= timings_.reconnect_bound_ms) {
        updates_log().error("等待设备重启超时 ({} ms)", timings_.reconnect_bound_ms);
        QString text = tr("等待设备重启超时: %1 秒内未检测到本次更新的设备")
                           .arg(QString::number(timings_.reconnect_bound_ms / 1000.0, 'g', 3));
        // What the looks found instead: another tester, or nothing that answers as this one.
        if (!last_refusal_.isEmpty())
            text += QStringLiteral("（%1）").arg(last_refusal_);
        // A wait the next image's run went back to says what sent it there.
        if (state_->returns > 0)
            text += QStringLiteral("（此前%1）").arg(state_->return_cause);
        fail_at(state_->phase, text);
        return;
    }
    look_for_tester(token);
}

void FullUpdate::look_for_tester(quint64 token)
{
    auto again = [this, token] {
        QTimer::singleShot(
            timings_.reconnect_check_interval_ms, this, [this, token] { wait_check(token); });
    };
    if (!finder_) {
        again();
        return;
    }
    // The finder asks a port's serial number over the link (up to the SN wait): never on this
    // thread. Only the worker touches the finder until its answer has come back here.
    const std::shared_ptr<TesterFinder> finder = finder_;
    const std::shared_ptr<std::atomic<bool>> give_up = give_up_;
    const int baud = baudrate_;
    const SnReadTimings sn = sn_read_timings(handover_.timings());
    const bool started =
        looker_.start([this, token, finder, give_up, baud, sn](const GuiWorker::Report& report) {
            FoundTester found;
            try {
                finder->observe(port_enumerator()->ports());
                found = finder->find(TesterMode::normal, [&](const PortInfo& p) {
                    return ask_tester_sn(p.port, baud, sn, [&] { return give_up->load(); });
                });
            } catch (const std::exception& e) {
                found.refusal = QString::fromUtf8(e.what());
            }
            report([this, token, found] {
                looker_.join();
                if (token != wait_token_ || !running())
                    return;
                if (found.found()) {
                    updates_log().info("所选的测试仪已在正常模式下重新连接: {}", found.port->port);
                    tester_back(token, found.port->port);
                    return;
                }
                if (!found.refusal.isEmpty() && found.refusal != last_refusal_) {
                    last_refusal_ = found.refusal;
                    updates_log().warning("等待设备: {}", found.refusal);
                }
                QTimer::singleShot(timings_.reconnect_check_interval_ms, this,
                    [this, token] { wait_check(token); });
            });
        });
    if (!started)
        again();
}

void FullUpdate::tester_back(quint64 token, const QString& returned)
{
    QTimer::singleShot(timings_.reconnect_settle_ms, this, [this, token, returned] {
        if (token != wait_token_ || !running())
            return;
        state_->returned_port = returned;
        const std::shared_ptr<DeviceHandle> h = handover_.api();
        if (auto* boot = dynamic_cast<BootloaderAPI*>(h.get()); boot && returned.isEmpty()) {
            try {
                drop_waiting_bytes(boot->serial_port(), "Bootloader串口");
            } catch (const std::exception& e) {
                updates_log().warning("清空Bootloader串口失败: {}", e.what());
            }
        }
        start_image_after_wait();
    });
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
    const FullUpdatePhase& phase = phases[std::min(index, phases.size() - 1)];
    sink_.show_status(
        QStringLiteral("第%1步/%2步：%3").arg(phase.step).arg(phase.steps).arg(what_happened));
    // The chooser's error line says why as well, not only which image is missing.
    host_.end_with_failure(
        text + QStringLiteral("：") + what_happened, text + QStringLiteral("\n") + what_happened);
}

} // namespace kvt
