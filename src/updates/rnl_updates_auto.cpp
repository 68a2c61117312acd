// System and kernel updates from the update chooser: the device mode, the connect made for the
// update, the flashers on their threads, the reports carried back to the GUI thread by run, the
// ends, and the device windows that a flasher thread waits for.
#include "bootloader_api.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "pd_varkel.h"
#include "prompts.h"
#include "rnl_updates.h"
#include "updates_ui.h"

#include <QPushButton>
#include <QTimer>

#include <exception>
#include <stdexcept>

namespace {

using kvt::updates_log;

// _detect_device_mode returns one of these four, and the callers below compare against them by
// equality, so the texts here and those comparisons must stay in step.
const QString kModeBootloader = QStringLiteral("bootloader模式");
const QString kModeNormal = QStringLiteral("正常模式");
const QString kModeNone = QStringLiteral("未检测到设备");
const QString kModeFailed = QStringLiteral("检测失败");

QString what(const std::exception& e)
{
    // The exception text is read as UTF-8 so it can be joined to the Chinese error texts.
    return QString::fromUtf8(e.what());
}

/// Progress of the auto-connect and the connect: the log only.
void connect_status(const QString& text)
{
    updates_log().info("Firmware update status: {}", text);
}

/// A handle counts as connected when its port object is open.
bool is_connected(const std::shared_ptr<kvt::DeviceHandle>& handle)
{
    // A null handle, a handle with no port object, and a closed port all count as not connected.
    if (!handle)
        return false;
    const kvt::SerialPortPtr port = handle->port();
    return port && port->is_open();
}

} // namespace

// Three things count as an update running: a full update flagged running, a start waiting for its
// port to settle whose serial is still current, or the runner's own run. Example: pending_start_ 5
// with update_serial_ 6 means a later start or a stop came in, so the wait no longer counts.
bool RNLUpdates::update_in_progress() const
{
    if (full_update_state && full_update_state->is_running)
        return true;
    if (pending_start_ != 0 && pending_start_ == update_serial_)
        return true;
    return runner_.running();
}

kvt::FlasherOptions RNLUpdates::flasher_options() const
{
    // Options set on the dialog are used whole; otherwise defaults, with only the server replaced
    // by this dialog's.
    if (flasher_options_)
        return *flasher_options_;
    kvt::FlasherOptions options;
    options.server = server_;
    return options;
}

void RNLUpdates::reset_firmware_button()
{
    ui->btnFWupdatekKey->setText(QStringLiteral("固件更新"));
    ui->btnFWupdatekKey->setEnabled(true);
}

void RNLUpdates::forget_chooser()
{
    // The old chooser is accepted and then deleted from the event loop; the pointer is cleared at
    // once so later reports find no chooser.
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress) {
        chooser->accept();
        chooser->deleteLater();
    }
    auto_firmware_progress = nullptr;
}

void RNLUpdates::start_auto_firmware_update()
{
    // The bump makes any delayed start or delayed success box of an earlier update see a stale
    // serial and do nothing.
    ++update_serial_;
    reset_firmware_button();
    // Connected once only, so repeated starts do not stop a running update several times when the
    // dialog closes.
    if (!closed_hook_) {
        // Closing the updates dialog ends an update that is still going.
        connect(this, &QDialog::finished, this, &RNLUpdates::handle_updates_dialog_closed);
        closed_hook_ = true;
    }
    try {
        // Detection never throws; a failure comes back as kModeFailed and lands in the last branch
        // below.
        const QString mode = _detect_device_mode();
        // The chooser of an earlier update is done with: it must not come back.
        forget_chooser();
        auto* chooser = new AutoFirmwareProgressDialog(this);
        auto_firmware_progress = chooser;
        if (mode == kModeNone) {
            chooser->set_status(
                QStringLiteral("未检测到设备，固件更新器将在更新过程中自动检测设备"));
            chooser->append(QStringLiteral("注意：当前未检测到设备连接"));
            chooser->append(QStringLiteral("• 如果设备已连接，请检查USB连接"));
            chooser->append(QStringLiteral("• 如果设备未连接，请先连接设备后再进行更新"));
            chooser->append(QStringLiteral("• 固件更新过程中会自动检测和连接设备"));
        } else if (mode == kModeBootloader) {
            chooser->set_status(
                QStringLiteral("检测到设备处于") + mode + QStringLiteral("，可以直接进行固件更新"));
            chooser->append(QStringLiteral("设备状态: ") + mode);
            chooser->append(QStringLiteral("设备已在bootloader模式，非常适合进行固件更新"));
        } else if (mode == kModeNormal) {
            chooser->set_status(
                QStringLiteral("检测到设备处于") + mode + QStringLiteral("，可以进行固件更新"));
            chooser->append(QStringLiteral("设备状态: ") + mode);
            chooser->append(QStringLiteral("设备连接正常，可以开始固件更新"));
        } else {
            chooser->set_status(QStringLiteral("设备检测: ") + mode);
            chooser->append(QStringLiteral("设备状态: ") + mode);
            chooser->append(QStringLiteral("将在更新过程中尝试自动检测和连接设备"));
        }
        // Each chooser button leads back into the dialog: a row starts its image, the full button
        // runs every phase, cancel only closes, and stop ends the running update.
        chooser->image_callback = [this](const QString& kind) { start_single_image_update(kind); };
        chooser->cancel_callback = [this] { cancel_firmware_update(); };
        chooser->full_update_callback = [this] { _execute_auto_full_update(); };
        chooser->stop_callback = [this] { stop_running_update(); };
        chooser->show();
    } catch (const std::exception& e) {
        // A failure to build or show the chooser is logged, told in a critical box, and leaves the
        // button usable.
        updates_log().error("无法显示固件更新界面: {}", e.what());
        kvt::critical(
            this, QStringLiteral("错误"), QStringLiteral("无法显示固件更新界面: ") + what(e));
        reset_firmware_button();
    }
}

QString RNLUpdates::_detect_device_mode()
{
    try {
        // Bootloader devices are looked for first, so a port listed by both searches counts as
        // bootloader mode.
        if (!kvt::find_bootloader_devices().empty())
            return kModeBootloader;
        if (!kvt::find_all_devices().empty())
            return kModeNormal;
        return kModeNone;
    } catch (const std::exception& e) {
        updates_log().error("设备模式检测失败: {}", e.what());
        return kModeFailed;
    }
}

bool RNLUpdates::_try_auto_connect_device()
{
    try {
        connect_status(QStringLiteral("正在扫描设备..."));
        std::vector<kvt::DevicePair> devices;
        // Normal devices are listed before bootloader ones. When exactly one device is found it is
        // used without asking; the mode suffix only appears in the selection list.
        for (const auto& [port, description] : kvt::find_all_devices())
            devices.emplace_back(port, description + QStringLiteral(" (正常模式)"));
        for (const auto& [port, description] : kvt::find_bootloader_devices())
            devices.emplace_back(port, description + QStringLiteral(" (Bootloader模式)"));
        if (devices.empty()) {
            connect_status(QStringLiteral("未找到设备"));
            return false;
        }
        QString port = devices.front().first;
        // With two or more devices the user must pick one; without a choose_device hook there is
        // no way to choose, so the connect fails instead of taking the first.
        if (devices.size() > 1) {
            connect_status(QStringLiteral("发现多个设备，请选择要连接的设备"));
            if (!support_.choose_device) {
                updates_log().error("没有设备选择窗口，无法在多个设备中选择");
                return false;
            }
            const std::optional<QString> chosen = support_.choose_device(this, QString(), devices);
            // A null answer or an empty port both count as the user cancelling.
            if (!chosen || chosen->isEmpty()) {
                connect_status(QStringLiteral("用户取消了设备选择"));
                return false;
            }
            port = *chosen;
        }
        connect_status(QStringLiteral("正在连接设备: ") + port);
        return _connect_to_device(port);
    } catch (const std::exception& e) {
        updates_log().error("自动连接设备失败: {}", e.what());
        return false;
    }
}

bool RNLUpdates::_connect_to_device(const QString& port)
{
    if (!host_) {
        updates_log().warning("未找到主窗口，无法连接设备");
        return false;
    }
    try {
        bool bootloader = false;
        // The port counts as bootloader when any bootloader listing has the same port name;
        // otherwise it is opened as a normal device.
        for (const auto& device : kvt::find_bootloader_devices())
            bootloader |= device.first == port;
        std::shared_ptr<kvt::DeviceHandle> handle;
        if (bootloader) {
            handle = kvt::BootloaderAPI::open_port(port);
            connect_status(QStringLiteral("已连接Bootloader设备: ") + port);
        } else {
            // 921600 baud is used only when no baudrate hook is set.
            const int baudrate = support_.baudrate ? support_.baudrate() : 921600;
            handle = std::make_shared<kvt::PDVarkel>(port, baudrate, true);
            connect_status(QStringLiteral("已连接设备: ") + port);
        }
        // Into `api` alone: nothing polls it and the label keeps "更新中".
        host_->set_api_handle(handle);
        return true;
    } catch (const std::exception& e) {
        updates_log().error("连接设备 {} 失败: {}", port, e.what());
        return false;
    }
}

void RNLUpdates::start_single_image_update(const QString& kind)
{
    // The two kinds the chooser had from the start keep their own ways in; any other row is a
    // plain single run of its image.
    if (kind == QStringLiteral("system")) {
        _start_system_firmware_update();
        return;
    }
    if (kind == QStringLiteral("kernel")) {
        _execute_auto_kernel_update();
        return;
    }
    try {
        // Any throw from finding or starting the image goes to the error handler, which resets the
        // button and marks the chooser failed.
        start_image_update(kvt::firmware_image(kind), false);
    } catch (const std::exception& e) {
        auto_firmware_update_error(QStringLiteral("启动固件更新失败: ") + what(e));
    }
}

void RNLUpdates::_start_system_firmware_update()
{
    try {
        ui->btnFWupdatekKey->setText(QStringLiteral("系统更新中..."));
        ui->btnFWupdatekKey->setEnabled(false);
        // Goes through the full update's phase table so a single system run shows the same first
        // step; false marks it as not part of a full update.
        _start_full_update_phase_system();
    } catch (const std::exception& e) {
        auto_firmware_update_error(QStringLiteral("启动系统固件更新失败: ") + what(e));
    }
}

void RNLUpdates::_start_full_update_phase_system()
{
    // A single system update shows the same first step as the full update's.
    const std::size_t index = full_update_phase_of(QStringLiteral("system"));
    // full_update_phase_of gives the position of the system phase in the table, which picks the
    // phase passed on.
    start_full_update_image_phase(kvt::full_update_phases()[index], false);
}

void RNLUpdates::_execute_auto_firmware_update()
{
    // The flash itself begins here; begin_image_run calls this only after the run has been set up
    // on the runner.
    runner_.start();
}

void RNLUpdates::_execute_auto_kernel_update()
{
    start_image_update(kvt::firmware_image(QStringLiteral("kernel")), false);
}

std::shared_ptr<kvt::DeviceHandle> RNLUpdates::handle_for_command_entry(
    const kvt::FirmwareImage& image, bool& quieted)
{
    // An auto-connect happens only when the host has no open handle; a fresh connect also stops
    // the main window's reading, and quieted tells the caller to wait before the run.
    if (!is_connected(host_ ? host_->api_handle() : nullptr)) {
        if (!_try_auto_connect_device()) {
            auto_firmware_update_error(image.texts.no_device);
            // Null means the error has already been told; start_image_update returns quietly on
            // it.
            return nullptr;
        }
        _ensure_data_reading_stopped();
        quieted = true;
    }
    std::shared_ptr<kvt::DeviceHandle> handle = host_ ? host_->api_handle() : nullptr;
    // A handle gone after a successful connect is thrown, and the caller reports it with the
    // image's setup_failed text.
    if (!handle)
        throw std::runtime_error("No device handle");
    return handle;
}

std::shared_ptr<kvt::DeviceHandle> RNLUpdates::handle_for_fastboot(
    const kvt::FirmwareImage& image, bool& quieted)
{
    // Gives up only when there is no open handle and no device is listed in either mode; otherwise
    // it goes on and tries to reconnect.
    if (!is_connected(host_ ? host_->api_handle() : nullptr)
        && _detect_device_mode() == kModeNone) {
        auto_firmware_update_error(image.texts.no_device);
        return nullptr;
    }
    // Reading is stopped on every fastboot path, so these runs always wait for the port to settle
    // before they begin.
    _ensure_data_reading_stopped();
    quieted = true;
    if (!host_)
        throw std::runtime_error("Failed to reconnect device for kernel update");
    // A reconnect is tried only when the host holds no handle at all; a handle that is present but
    // closed is caught by the checks below.
    if (!host_->api_handle() && !_try_auto_connect_device())
        throw std::runtime_error("Failed to reconnect device for kernel update");
    std::shared_ptr<kvt::DeviceHandle> handle = host_->api_handle();
    if (!handle)
        throw std::runtime_error("Failed to reconnect device for kernel update");
    // Fastboot is asked for over the open port; a bootloader-mode tester takes the image as it is.
    if (auto* boot = dynamic_cast<kvt::BootloaderAPI*>(handle.get())) {
        if (!boot->serial_port() || !boot->serial_port()->is_open())
            throw std::runtime_error("Bootloader serial port is not available or closed");
    } else if (!is_connected(handle)) {
        throw std::runtime_error("Normal device serial port is closed after system update");
    }
    return handle;
}

void RNLUpdates::start_image_update(const kvt::FirmwareImage& image, bool full)
{
    // Bumped first so a start of an earlier image still waiting for its port is dropped.
    ++update_serial_;
    if (runner_.running()) {
        // Never two runs on one tester: the one going stops before the new one connects.
        updates_log().warning("新的更新开始，停止仍在进行的更新");
        // The running update is stopped before the new one's device is looked up or connected.
        runner_.stop();
    }
    std::shared_ptr<kvt::DeviceHandle> handle;
    bool quieted = false;
    try {
        switch (image.entry) {
        case kvt::BootloaderEntry::bootloader_command:
            handle = handle_for_command_entry(image, quieted);
            break;
        case kvt::BootloaderEntry::fastboot:
            handle = handle_for_fastboot(image, quieted);
            break;
        }
    } catch (const std::exception& e) {
        auto_firmware_update_error(image.texts.setup_failed + what(e));
        return;
    }
    // A null handle means the helper has already reported the error.
    if (!handle)
        return; // said so already
    if (!quieted) {
        begin_image_run(image, full, std::move(handle));
        return;
    }
    // The run begins once the quieted port has settled, unless the update was stopped or
    // another one started meanwhile.
    const quint64 serial = update_serial_;
    // With pending_start_ set, update_in_progress reports true during the wait, so a stop or
    // closing the dialog still reaches this start.
    pending_start_ = serial;
    // The row is kept by pointer, so the image passed in must still exist when the wait ends.
    const kvt::FirmwareImage* row = &image;
    after_wait(timings_.reading_stopped_wait_ms, [this, serial, row, full, handle] {
        // Example: this start records serial 7; the user then stops, making update_serial_ 8, so
        // the wait ends with nothing started and pending_start_ no longer matches.
        if (serial != update_serial_)
            return;
        pending_start_ = 0;
        begin_image_run(*row, full, handle);
    });
}

void RNLUpdates::begin_image_run(
    const kvt::FirmwareImage& image, bool full, std::shared_ptr<kvt::DeviceHandle> handle)
{
    try {
        // A full update stopped while its tester was being connected starts no run, and leaves
        // no tester connected.
        if (full && !(full_update_state && full_update_state->is_running)) {
            // Restoring gives the port back to the main window instead of leaving it with a run
            // that will not happen.
            _restore_main_window_state();
            return;
        }
        const bool bootloader = dynamic_cast<kvt::BootloaderAPI*>(handle.get()) != nullptr;
        kvt::KVTProtocol* protocol = bootloader ? nullptr : handle->kvt_protocol();
        // Recorded once per full update, at its first image whose handle has a port.
        if (full && full_update_state->tester_port.isEmpty() && handle->port()) {
            // Before the first bootloader or fastboot command: what is listed now is not the
            // run's tester coming back later.
            full_update_state->tester_port = handle->port()->port();
            for (const auto& device : kvt::find_all_devices())
                full_update_state->normal_ports_at_start << device.first;
        }
        // Cleared so a status from an earlier run is not taken as this run's cause.
        run_cause_.clear();
        const quint64 run =
            runner_.begin(image, std::move(handle), protocol, flasher_options(), full);
        if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
            chooser->set_run(run);
        // The first status, the bar, then the rest: the order the chooser's log shows. A full
        // update's phase has set the bar already.
        const QStringList& first = image.texts.first;
        // Example: first holds texts a and b and the run is single: status a, then the bar at
        // first_percent, then status b.
        for (int i = 0; i < first.size(); ++i) {
            runner_.announce_status(first[i]);
            if (i == 0 && !full)
                runner_.announce_progress(image.texts.first_percent);
        }
    } catch (const std::exception& e) {
        auto_firmware_update_error(image.texts.setup_failed + what(e));
        return;
    }
    // A separate try, so a failure to start is told with start_failed rather than setup_failed.
    try {
        _execute_auto_firmware_update();
    } catch (const std::exception& e) {
        auto_firmware_update_error(image.texts.start_failed + what(e));
    }
}

void RNLUpdates::show_run_progress(quint64 run, int percent)
{
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->report_progress(run, percent);
}

void RNLUpdates::show_run_status(quint64 run, const QString& text, bool ended)
{
    AutoFirmwareProgressDialog* chooser = auto_firmware_progress;
    if (!chooser)
        return;
    // ended marks a report that arrives after the run's end; it is appended to the log only if the
    // chooser is shown and still on that run.
    if (ended) {
        // A word that comes after the end goes to the log: the status line keeps the end, and
        // a closed chooser is not brought back.
        if (!chooser->isHidden() && run == chooser->run())
            chooser->append(text);
        return;
    }
    // The two end texts are kept out of run_cause_, so it holds the last status before the end.
    if (text != QStringLiteral("固件烧录失败") && text != QStringLiteral("固件烧录成功完成"))
        run_cause_ = text;
    chooser->report_status(run, text);
}

// ---- ends -----------------------------------------------------------------------------------

void RNLUpdates::auto_firmware_update_complete(bool success)
{
    // Finished before any branch, so the runner no longer counts as running while its end is
    // handled.
    runner_.finish();
    try {
        // A run belonging to a full update that is still running hands its result to the phase
        // logic instead of ending here.
        if (runner_.full() && full_update_state && full_update_state->is_running) {
            on_full_update_image_complete(runner_.image(), success);
            return;
        }
        if (runner_.full()) {
            // Its full update has ended already (the error handler or a stop said so).
            updates_log().info("全更新已结束，忽略其运行的完成信号 ({})", success);
            return;
        }
        reset_firmware_button();
        AutoFirmwareProgressDialog* chooser = auto_firmware_progress;
        if (success) {
            if (chooser)
                chooser->set_complete();
            end_with_success_box(
                auto_timings_.success_box_delay_ms, &RNLUpdates::_show_immediate_success_dialog);
        } else {
            // On failure the main window is restored and the runner released before the critical
            // box is shown.
            _restore_main_window_state();
            runner_.release();
            if (chooser)
                chooser->set_error(QStringLiteral("固件更新失败"));
            kvt::critical(this, QStringLiteral("固件更新失败"),
                QStringLiteral("固件更新过程中发生错误，请检查设备连接后重试"));
        }
    } catch (const std::exception& e) {
        updates_log().error("处理固件更新结束时出错: {}", e.what());
    }
}

void RNLUpdates::end_with_success_box(int delay_ms, void (RNLUpdates::*show_box)())
{
    // The box waits for the chooser's last words; an update started or stopped by then has its
    // own end, and the box would close its chooser.
    const quint64 serial = update_serial_;
    // Example: success at serial 4; if another image starts before the delay ends, the serial is 5
    // and no box is shown. The window is restored and the runner released at once, not after the
    // delay.
    QTimer::singleShot(delay_ms, this, [this, serial, show_box] {
        if (serial == update_serial_)
            (this->*show_box)();
    });
    _restore_main_window_state();
    runner_.release();
}

void RNLUpdates::_show_immediate_success_dialog()
{
    show_success_box(QStringLiteral("固件更新成功"), QStringLiteral("固件更新成功完成！"),
        QStringLiteral("设备已更新到最新固件版本。\n请手动重新连接设备以继续使用。"));
}

void RNLUpdates::show_success_box(
    const QString& title, const QString& text, const QString& informative)
{
    try {
        // The chooser is closed first, so the success box is the only window left for this update.
        forget_chooser();
        kvt::StandardBoxRequest box;
        box.parent = this;
        box.icon = QMessageBox::Information;
        box.title = title;
        box.text = text;
        box.informative_text = informative;
        box.buttons = QMessageBox::Ok;
        box.stay_on_top = true;
        kvt::prompts().standard_box(box);
    } catch (const std::exception& e) {
        updates_log().error("显示{}对话框失败: {}", title, e.what());
    }
}

void RNLUpdates::auto_firmware_update_error(const QString& text)
{
    updates_log().error("固件更新错误: {}", text);
    // The runner is finished first and released last, and each recovery step has its own try, so
    // one failing step does not skip the others.
    runner_.finish();
    try {
        reset_firmware_button();
    } catch (const std::exception& e) {
        updates_log().error("恢复固件更新按钮失败: {}", e.what());
    }
    // Clearing is_running ends a full update, so the complete signal of its run that may still
    // arrive is ignored in auto_firmware_update_complete.
    if (full_update_state)
        full_update_state->is_running = false;
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->set_error(text);
    try {
        _clear_firmware_update_flag();
        _restore_main_window_state();
    } catch (const std::exception& e) {
        updates_log().error("错误处理中恢复主窗口失败: {}", e.what());
    }
    runner_.release();
}

void RNLUpdates::cancel_firmware_update()
{
    // Cancel only resets the button and closes the chooser; stopping a run goes through
    // stop_running_update.
    reset_firmware_button();
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->accept();
}

void RNLUpdates::stop_running_update()
{
    // With nothing running, neither the serials nor the button are touched.
    if (!update_in_progress())
        return;
    updates_log().warning("用户停止了固件更新");
    // The serial bump drops a waiting start and a pending success box.
    ++update_serial_;
    ++reconnect_token_; // ends a wait for the tester
    runner_.stop();
    if (full_update_state)
        full_update_state->is_running = false;
    reset_firmware_button();
    try {
        _clear_firmware_update_flag();
        _restore_main_window_state();
    } catch (const std::exception& e) {
        updates_log().error("停止更新时恢复主窗口失败: {}", e.what());
    }
}

void RNLUpdates::handle_updates_dialog_closed()
{
    if (!update_in_progress())
        return;
    updates_log().warning("更新窗口已关闭，停止正在进行的固件更新");
    // The chooser is stopped without asking the user, since its dialog is closing, then the common
    // stop path runs.
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->stop_without_question();
    stop_running_update();
}

// ---- device windows for flasher threads -------------------------------------------------------

std::optional<QString> RNLUpdates::select_bootloader_device(
    const std::vector<kvt::DevicePair>& devices, std::uint64_t tag)
{
    // Both device windows use the runner's GUI waits and are called from a flasher thread, which
    // blocks until the window is done.
    return choose_bootloader_device(runner_.waits(), devices, tag);
}

void RNLUpdates::show_serial_devices_debug(std::uint64_t tag)
{
    show_serial_devices(runner_.waits(), tag);
}

std::optional<QString> RNLUpdates::choose_bootloader_device(
    kvt::GuiWaits& waits, const std::vector<kvt::DevicePair>& devices, std::uint64_t tag)
{
    // Written on the GUI thread, read here once that thread has said it is done.
    auto chosen = std::make_shared<std::optional<QString>>();
    // When the wait is not carried out, call_and_wait returns false and no device is returned, the
    // same as a cancel.
    const bool shown = waits.call_and_wait(tag, [this, devices, chosen] {
        // Without a hook the shared optional stays empty, which the flasher reads as no device
        // chosen.
        if (!support_.choose_device) {
            updates_log().error("没有设备选择窗口");
            return;
        }
        *chosen = support_.choose_device(this, QStringLiteral("选择Bootloader设备"), devices);
    });
    if (!shown)
        return std::nullopt;
    return *chosen;
}

void RNLUpdates::show_serial_devices(kvt::GuiWaits& waits, std::uint64_t tag)
{
    // The result of the wait is ignored; the flasher thread only waits until the list window has
    // been dealt with.
    waits.call_and_wait(tag, [this] {
        if (support_.show_serial_devices)
            support_.show_serial_devices(this);
        else
            updates_log().error("没有串口设备列表窗口");
    });
}

void RNLUpdates::shutdown_auto_updates()
{
    // Ends any wait for the tester, shuts the runner down and drops the full update's wait handle,
    // in that order.
    ++reconnect_token_;
    runner_.shutdown();
    if (full_update_state)
        full_update_state->wait_handle.reset();
}
