#include "update_chooser.h"

#include "bootloader_api.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "pd_varkel.h"
#include "port_enumerator.h"
#include "port_handover.h"
#include "prompts.h"
#include "tester_answers.h"
#include "tester_identity.h"

#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace kvt {

namespace {

    const QString kModeBootloader = QStringLiteral("bootloader模式");
    const QString kModeNormal = QStringLiteral("正常模式");
    const QString kModeNone = QStringLiteral("未检测到设备");
    const QString kModeFailed = QStringLiteral("检测失败");

    QString what(const std::exception& e)
    {
        return QString::fromUtf8(e.what());
    }

    /// Progress of the auto-connect and the connect: the log only.
    void connect_status(const QString& text)
    {
        updates_log().info("Firmware update status: {}", text);
    }

    /// The mode of the first listing, bootloader ports first, in which `lists` finds a tester.
    QString detected_mode(const std::function<bool(const std::vector<DevicePair>&)>& lists)
    {
        try {
            if (lists(find_bootloader_devices()))
                return kModeBootloader;
            if (lists(find_all_devices()))
                return kModeNormal;
            return kModeNone;
        } catch (const std::exception& e) {
            updates_log().error("设备模式检测失败: {}", e.what());
            return kModeFailed;
        }
    }

    /// A handle counts as connected when its port object is open.
    bool is_connected(const std::shared_ptr<DeviceHandle>& handle)
    {
        if (!handle)
            return false;
        const SerialPortPtr port = handle->port();
        return port && port->is_open();
    }

} // namespace

UpdateChooser::UpdateChooser(QWidget* window, PortHandover& handover,
    TesterReservation& reservation, const UpdateServerConfig& server)
    : window_(window), handover_(handover), reservation_(reservation), server_(server)
{
    runner_.set_device_choice([this](const std::vector<DevicePair>& devices, quint64 run) {
        return select_bootloader_device(devices, run);
    });
    connect(&runner_, &UpdateRunner::progress, this, &UpdateChooser::show_run_progress);
    connect(&runner_, &UpdateRunner::status, this, &UpdateChooser::show_run_status);
    connect(
        &runner_, &UpdateRunner::completed, this, &UpdateChooser::auto_firmware_update_complete);
}

UpdateChooser::~UpdateChooser()
{
    shutdown();
}

FlasherOptions UpdateChooser::flasher_options() const
{
    if (flasher_options_)
        return *flasher_options_;
    FlasherOptions options;
    options.server = server_;
    return options;
}

void UpdateChooser::show_firmware_button(const QString& text, bool enabled)
{
    if (!button_)
        return;
    button_->setText(text);
    button_->setEnabled(enabled);
}

bool UpdateChooser::take_tester(bool full)
{
    const TesterReservation::User user =
        full ? TesterReservation::User::full_update : TesterReservation::User::update;
    if (update_in_progress()) {
        reservation_.change_user(update_.loan, user);
        return true;
    }
    update_.loan = reservation_.take(user);
    if (update_.loan)
        return true;
    const QString text = reservation_.busy_text();
    updates_log().warning("无法开始固件更新: {}", text);
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->set_error(text);
    warning(window_, QStringLiteral("设备正忙"), text);
    return false;
}

void UpdateChooser::end_update()
{
    reservation_.give_back(update_.loan);
    update_.loan = 0;
    show_firmware_button(QStringLiteral("固件更新"), true);
}

int UpdateChooser::normal_baudrate() const
{
    return support_.baudrate ? support_.baudrate() : 921600;
}

void UpdateChooser::end_with_success(
    int delay_ms, const QString& title, const QString& text, const QString& informative)
{
    end_update();
    end_with_success_box(delay_ms, title, text, informative);
}

void UpdateChooser::end_with_failure(const QString& text, const QString& box_text)
{
    auto_firmware_update_error(text);
    critical(window_, QStringLiteral("全更新失败"), box_text);
}

void UpdateChooser::show_status(const QString& text)
{
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->set_status(text);
}

void UpdateChooser::show_bar(int percent)
{
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->set_progress(percent);
}

void UpdateChooser::show_log_line(const QString& text)
{
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->append(text);
}

void UpdateChooser::show_completed()
{
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->set_complete();
}

void UpdateChooser::forget_chooser()
{
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress) {
        chooser->accept();
        chooser->deleteLater();
    }
    auto_firmware_progress = nullptr;
}

void UpdateChooser::start_auto_firmware_update()
{
    ++update_.serial;
    show_firmware_button(QStringLiteral("固件更新"), true);
    try {
        const QString mode = chosen_tester_mode();
        // The chooser of an earlier update is done with: it must not come back.
        forget_chooser();
        auto* chooser = new AutoFirmwareProgressDialog(window_);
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
        chooser->image_callback = [this](const QString& kind) { start_single_image_update(kind); };
        chooser->cancel_callback = [this] { cancel_firmware_update(); };
        chooser->full_update_callback = [this] { _execute_auto_full_update(); };
        chooser->stop_callback = [this] { stop_running_update(); };
        chooser->update_going = [this] { return update_in_progress(); };
        chooser->show();
    } catch (const std::exception& e) {
        updates_log().error("无法显示固件更新界面: {}", e.what());
        critical(
            window_, QStringLiteral("错误"), QStringLiteral("无法显示固件更新界面: ") + what(e));
        show_firmware_button(QStringLiteral("固件更新"), true);
    }
}

QString UpdateChooser::_detect_device_mode()
{
    return detected_mode([](const std::vector<DevicePair>& devices) { return !devices.empty(); });
}

QString UpdateChooser::chosen_tester_mode()
{
    const std::optional<QString>& chosen = handover_.handed_over_port();
    if (!chosen)
        return _detect_device_mode();
    // The tester the user was connected to, not whichever one is in its bootloader.
    return detected_mode([&chosen](const std::vector<DevicePair>& devices) {
        return std::any_of(devices.begin(), devices.end(),
            [&chosen](const DevicePair& d) { return d.first == *chosen; });
    });
}

bool UpdateChooser::_try_auto_connect_device(QString* failure)
{
    try {
        connect_status(QStringLiteral("正在扫描设备..."));
        if (const std::optional<ChosenTester>& chosen = handover_.chosen_tester();
            chosen && !chosen->empty())
            return connect_chosen_tester(*chosen, failure);
        // No tester was connected when the update was confirmed: the engineer picks one among
        // several, and the one connected here is the chosen tester from now on.
        std::vector<DevicePair> devices;
        for (const auto& [port, description] : find_all_devices())
            devices.emplace_back(port, description + QStringLiteral(" (正常模式)"));
        for (const auto& [port, description] : find_bootloader_devices())
            devices.emplace_back(port, description + QStringLiteral(" (Bootloader模式)"));
        if (devices.empty()) {
            connect_status(QStringLiteral("未找到设备"));
            return false;
        }
        QString port = devices.front().first;
        if (devices.size() > 1) {
            connect_status(QStringLiteral("发现多个设备，请选择要连接的设备"));
            if (!support_.choose_device) {
                updates_log().error("没有设备选择窗口，无法在多个设备中选择");
                return false;
            }
            const std::optional<QString> chosen =
                support_.choose_device(window_, QString(), devices);
            if (!chosen || chosen->isEmpty()) {
                connect_status(QStringLiteral("用户取消了设备选择"));
                return false;
            }
            port = *chosen;
        }
        connect_status(QStringLiteral("正在连接设备: ") + port);
        if (!_connect_to_device(port))
            return false;
        const bool boot = dynamic_cast<BootloaderAPI*>(handover_.api().get()) != nullptr;
        handover_.set_chosen_tester(record_tester(
            port, port_enumerator()->ports(), boot ? TesterMode::bootloader : TesterMode::normal));
        return true;
    } catch (const std::exception& e) {
        updates_log().error("自动连接设备失败: {}", e.what());
        return false;
    }
}

bool UpdateChooser::connect_chosen_tester(const ChosenTester& chosen, QString* failure)
{
    const std::vector<PortInfo> listing = port_enumerator()->ports();
    // Each port is asked its serial number once here; the question names the other tester's.
    auto answers = std::make_shared<std::map<QString, std::optional<QString>>>();
    const SnReadTimings timings = sn_read_timings(handover_.timings());
    const int baud = normal_baudrate();
    const TesterFinder::SnQuery ask = [answers, timings, baud](const PortInfo& p) {
        if (auto it = answers->find(p.port); it != answers->end())
            return it->second;
        const std::optional<QString> sn = ask_tester_sn(p.port, baud, timings);
        (*answers)[p.port] = sn;
        return sn;
    };
    const TesterMode mode =
        in_mode(chosen.port, TesterMode::bootloader) ? TesterMode::bootloader : TesterMode::normal;
    // The hand-over closed the tester's port and nobody has looked since: a port under its name
    // may be another tester now. Only its serial number, or its USB path, tells.
    TesterFinder finder(chosen);
    finder.observe(listing);
    const FoundTester found = finder.find(mode, ask);
    auto fail = [failure](const QString& text) {
        updates_log().error("连接所选的测试仪失败: {}", text);
        if (failure)
            *failure = text;
        return false;
    };
    if (found.found()) {
        connect_status(QStringLiteral("正在连接所选的测试仪: ") + found.port->port);
        return _connect_to_device(found.port->port);
    }
    if (!found.candidates.empty()) {
        // Which one is the chosen tester cannot be told: the engineer's choice, never the first.
        std::vector<DevicePair> devices;
        for (const PortInfo& p : found.candidates)
            devices.emplace_back(p.port, p.description);
        const std::optional<QString> picked = support_.choose_device
            ? support_.choose_device(window_, tr("选择所选的测试仪"), devices)
            : std::nullopt;
        if (!picked || picked->isEmpty())
            return fail(found.refusal.isEmpty() ? finder.not_found_text() : found.refusal);
        handover_.set_chosen_tester(record_tester(*picked, listing, mode, chosen.sn));
        return _connect_to_device(*picked);
    }
    // The chosen tester is gone and one other tester is on the bench: the engineer may take it.
    std::vector<PortInfo> others;
    for (const PortInfo& p : listing) {
        if (in_mode(p, TesterMode::normal) && !finder.shown(p))
            others.push_back(p);
    }
    const QString refusal = found.refusal.isEmpty() ? finder.not_found_text() : found.refusal;
    if (others.size() != 1)
        return fail(refusal);
    const PortInfo& other = others.front();
    const std::optional<QString> other_sn = ask(other);
    const QString other_label =
        other_sn && !other_sn->isEmpty() ? QStringLiteral("SN ") + *other_sn : tr("未读到序列号");
    // Under the chosen tester's own port name, with no two serial numbers to compare, it may be
    // the chosen tester or not: the question says so.
    const bool undecided =
        other.port == chosen.port.port && (chosen.sn.isEmpty() || !other_sn || other_sn->isEmpty());
    const QString question = undecided
        ? tr("无法确认端口 %3 上的测试仪（%2）是所选的测试仪（%1）。\n是否更新这台测试仪？")
        : tr("所选的测试仪（%1）已不在。\n现在连接的是另一台测试仪（%2，端口 %3）。\n是否改为更新"
             "这台测试仪？");
    const bool yes = ask_yes_no(window_, tr("未找到所选的测试仪"),
        question.arg(chosen.label(), other_label, other.port), QMessageBox::No);
    if (!yes)
        return fail(refusal);
    ChosenTester taken =
        record_tester(other.port, listing, TesterMode::normal, other_sn.value_or(QString()));
    taken.sn_asked = other_sn.has_value();
    handover_.set_chosen_tester(taken);
    updates_log().warning("工程师改选测试仪: {} ({})", taken.label(), other.port);
    connect_status(QStringLiteral("正在连接设备: ") + other.port);
    return _connect_to_device(other.port);
}

bool UpdateChooser::_connect_to_device(const QString& port)
{
    UpdatesHost* host = handover_.host();
    if (!host) {
        updates_log().warning("未找到主窗口，无法连接设备");
        return false;
    }
    try {
        bool bootloader = false;
        for (const auto& device : find_bootloader_devices())
            bootloader |= device.first == port;
        std::shared_ptr<DeviceHandle> handle;
        if (bootloader) {
            handle = BootloaderAPI::open_port(port);
            connect_status(QStringLiteral("已连接Bootloader设备: ") + port);
        } else {
            handle = std::make_shared<PDVarkel>(port, normal_baudrate(), true);
            connect_status(QStringLiteral("已连接设备: ") + port);
        }
        // Into `api` alone: nothing polls it and the label keeps "更新中".
        host->set_api_handle(handle);
        return true;
    } catch (const std::exception& e) {
        updates_log().error("连接设备 {} 失败: {}", port, e.what());
        return false;
    }
}

void UpdateChooser::start_single_image_update(const QString& kind)
{
    const FirmwareImage* image = nullptr;
    try {
        image = &firmware_image(kind);
        // Refused with a box while something else has the tester, before anything changes.
        if (!take_tester(false))
            return;
        // The image the full update writes first shows that update's first step, with its own
        // busy firmware button.
        const FullUpdatePhase& first = full_update_phases().front();
        if (first.image == image) {
            show_firmware_button(image->texts.button, false);
            full_.start_image_phase(first, false);
            return;
        }
        start_image_update(*image, false);
    } catch (const std::exception& e) {
        auto_firmware_update_error(
            QStringLiteral("启动%1更新失败: ").arg(image ? image->texts.name : QString())
            + what(e));
    }
}

void UpdateChooser::_execute_auto_full_update()
{
    try {
        if (!take_tester(true))
            return;
        // The update has the tester from here to its end: the firmware button is busy.
        if (const FirmwareImage* first = full_update_phases().front().image)
            show_firmware_button(first->texts.button, false);
        ++update_.serial;
        updates_log().info("开始全更新");
        full_.start(timings_, normal_baudrate());
    } catch (const std::exception& e) {
        auto_firmware_update_error(QStringLiteral("启动全更新失败: ") + what(e));
    }
}

std::shared_ptr<DeviceHandle> UpdateChooser::handle_for_command_entry(
    const FirmwareImage& image, bool& quieted)
{
    if (!is_connected(handover_.api())) {
        QString failure;
        if (!_try_auto_connect_device(&failure)) {
            auto_firmware_update_error(failure.isEmpty() ? image.texts.no_device : failure);
            return nullptr;
        }
        handover_._ensure_data_reading_stopped();
        quieted = true;
    }
    std::shared_ptr<DeviceHandle> handle = handover_.api();
    if (!handle)
        throw std::runtime_error("No device handle");
    return handle;
}

std::shared_ptr<DeviceHandle> UpdateChooser::handle_for_fastboot(
    const FirmwareImage& image, bool& quieted)
{
    if (!is_connected(handover_.api()) && _detect_device_mode() == kModeNone) {
        auto_firmware_update_error(image.texts.no_device);
        return nullptr;
    }
    handover_._ensure_data_reading_stopped();
    quieted = true;
    if (!handover_.host())
        throw std::runtime_error("Failed to reconnect device for kernel update");
    if (!handover_.api()) {
        QString failure;
        if (!_try_auto_connect_device(&failure)) {
            if (!failure.isEmpty()) {
                auto_firmware_update_error(failure);
                return nullptr;
            }
            throw std::runtime_error("Failed to reconnect device for kernel update");
        }
    }
    std::shared_ptr<DeviceHandle> handle = handover_.api();
    if (!handle)
        throw std::runtime_error("Failed to reconnect device for kernel update");
    // Fastboot is asked for over the open port; a bootloader-mode tester takes the image as it is.
    if (auto* boot = dynamic_cast<BootloaderAPI*>(handle.get())) {
        if (!boot->serial_port() || !boot->serial_port()->is_open())
            throw std::runtime_error("Bootloader serial port is not available or closed");
    } else if (!is_connected(handle)) {
        throw std::runtime_error("Normal device serial port is closed after system update");
    }
    return handle;
}

void UpdateChooser::start_image_update(const FirmwareImage& image, bool full)
{
    // Never beside another user of the tester (the advanced tool's flash): refused with a box.
    if (!take_tester(full))
        return;
    ++update_.serial;
    if (runner_.running()) {
        // Never two runs on one tester: the one going stops before the new one connects.
        updates_log().warning("新的更新开始，停止仍在进行的更新");
        runner_.stop();
    }
    std::shared_ptr<DeviceHandle> handle;
    bool quieted = false;
    try {
        switch (image.entry) {
        case BootloaderEntry::bootloader_command:
            handle = handle_for_command_entry(image, quieted);
            break;
        case BootloaderEntry::fastboot:
            handle = handle_for_fastboot(image, quieted);
            break;
        }
    } catch (const std::exception& e) {
        // The tester restarted between the full update's wait and this set-up: its port went
        // while the connection was checked. Back to the wait, as a run that lost it would.
        if (full && !is_connected(handover_.api()) && full_.tester_gone_before_run(image))
            return;
        auto_firmware_update_error(image.texts.setup_failed + what(e));
        return;
    }
    if (!handle)
        return; // said so already
    if (!quieted) {
        begin_image_run(image, full, std::move(handle));
        return;
    }
    // The run begins once the quieted port has settled, unless the update was stopped or
    // another one started meanwhile.
    const quint64 serial = update_.serial;
    const FirmwareImage* row = &image;
    QTimer::singleShot(std::max(handover_.timings().reading_stopped_wait_ms, 0), this,
        [this, serial, row, full, handle] {
            if (serial == update_.serial)
                begin_image_run(*row, full, handle);
        });
}

void UpdateChooser::begin_image_run(
    const FirmwareImage& image, bool full, std::shared_ptr<DeviceHandle> handle)
{
    try {
        // An update stopped while its tester was being connected (the device window of the
        // auto-connect runs its own loop) starts no run, and leaves no tester connected.
        if (!update_in_progress()) {
            handover_._restore_main_window_state();
            return;
        }
        // A normal-mode handle whose port object the last image's flasher left on the
        // tester's bootloader port is a bootloader handle now: no protocol, no serial number.
        bool bootloader = dynamic_cast<BootloaderAPI*>(handle.get()) != nullptr;
        if (const SerialPortPtr port = handle->port(); !bootloader && port) {
            for (const auto& device : find_bootloader_devices())
                bootloader |= device.first == port->port();
        }
        KVTProtocol* protocol = bootloader ? nullptr : handle->kvt_protocol();
        run_cause_.clear();
        runner_.begin(image, std::move(handle), protocol, flasher_options(), full);
        // The record goes with the run: its flasher sends nothing to another tester.
        if (const std::optional<ChosenTester>& chosen = handover_.chosen_tester())
            runner_.set_chosen_tester(*chosen);
        // The first status, the bar, then the rest: the order the chooser's log shows. A full
        // update's phase has set the bar already.
        const QStringList& first = image.texts.first;
        for (int i = 0; i < first.size(); ++i) {
            runner_.announce_status(first[i]);
            if (i == 0 && !full)
                runner_.announce_progress(image.texts.first_percent);
        }
    } catch (const std::exception& e) {
        auto_firmware_update_error(image.texts.setup_failed + what(e));
        return;
    }
    try {
        runner_.start();
    } catch (const std::exception& e) {
        auto_firmware_update_error(image.texts.start_failed + what(e));
    }
}

void UpdateChooser::show_run_progress(quint64, int percent)
{
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->set_progress(percent);
}

void UpdateChooser::show_run_status(quint64, const QString& text)
{
    if (text != QStringLiteral("固件烧录失败") && text != QStringLiteral("固件烧录成功完成"))
        run_cause_ = text;
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->set_status(text);
}

// ---- ends -----------------------------------------------------------------------------------

void UpdateChooser::auto_firmware_update_complete(bool success)
{
    runner_.finish();
    // The record as the run left it (its serial number read) goes on to the next step.
    if (const std::optional<ChosenTester>& tester = runner_.run_tester())
        handover_.set_chosen_tester(*tester);
    try {
        if (runner_.full()) {
            if (full_.running()) {
                ImageRunEnd end;
                end.kind = runner_.image();
                end.success = success;
                end.failure = runner_.failure();
                end.cause =
                    runner_.failure_cause().isEmpty() ? run_cause_ : runner_.failure_cause();
                end.tester = handover_.chosen_tester().value_or(ChosenTester {});
                end.finder = runner_.run_finder();
                end.handle = runner_.handle();
                full_.on_image_complete(end);
            } else { // its full update has ended already (the error handler or a stop said so)
                updates_log().info("全更新已结束，忽略其运行的完成信号 ({})", success);
            }
            return;
        }
        end_update();
        AutoFirmwareProgressDialog* chooser = auto_firmware_progress;
        if (success) {
            if (chooser)
                chooser->set_complete();
            end_with_success_box(timings_.success_box_delay_ms, QStringLiteral("固件更新成功"),
                QStringLiteral("固件更新成功完成！"),
                QStringLiteral("设备已更新到最新固件版本。\n请手动重新连接设备以继续使用。"));
        } else {
            // The box says what went wrong where the run knew more than its step.
            const QString cause = runner_.failure_cause();
            handover_._restore_main_window_state();
            runner_.release();
            const QString text = cause.isEmpty() ? QStringLiteral("固件更新失败")
                                                 : tr("固件更新失败：%1").arg(cause);
            if (chooser)
                chooser->set_error(text);
            critical(window_, QStringLiteral("固件更新失败"),
                cause.isEmpty() ? QStringLiteral("固件更新过程中发生错误，请检查设备连接后重试")
                                : text);
        }
    } catch (const std::exception& e) {
        updates_log().error("处理固件更新结束时出错: {}", e.what());
    }
}

void UpdateChooser::end_with_success_box(
    int delay_ms, const QString& title, const QString& text, const QString& informative)
{
    // The box waits for the chooser's last words; an update started or stopped by then has its
    // own end, and the box would close its chooser.
    const quint64 serial = update_.serial;
    QTimer::singleShot(delay_ms, this, [this, serial, title, text, informative] {
        if (serial != update_.serial)
            return;
        try {
            forget_chooser();
            StandardBoxRequest box;
            box.parent = window_;
            box.icon = QMessageBox::Information;
            box.title = title;
            box.text = text;
            box.informative_text = informative;
            box.buttons = QMessageBox::Ok;
            box.stay_on_top = true;
            prompts().standard_box(box);
        } catch (const std::exception& e) {
            updates_log().error("显示{}对话框失败: {}", title, e.what());
        }
    });
    handover_._restore_main_window_state();
    runner_.release();
}

void UpdateChooser::auto_firmware_update_error(const QString& text)
{
    updates_log().error("固件更新错误: {}", text);
    runner_.finish();
    try {
        end_update();
    } catch (const std::exception& e) {
        updates_log().error("恢复固件更新按钮失败: {}", e.what());
    }
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->set_error(text);
    try {
        handover_._clear_firmware_update_flag();
        handover_._restore_main_window_state();
    } catch (const std::exception& e) {
        updates_log().error("错误处理中恢复主窗口失败: {}", e.what());
    }
    runner_.release();
}

void UpdateChooser::cancel_firmware_update()
{
    show_firmware_button(QStringLiteral("固件更新"), true);
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->accept();
}

void UpdateChooser::stop_running_update()
{
    if (!update_in_progress())
        return;
    updates_log().warning("用户停止了固件更新");
    ++update_.serial;
    full_.end_wait();
    runner_.stop();
    end_update();
    try {
        handover_._clear_firmware_update_flag();
        handover_._restore_main_window_state();
    } catch (const std::exception& e) {
        updates_log().error("停止更新时恢复主窗口失败: {}", e.what());
    }
}

void UpdateChooser::handle_updates_dialog_closed()
{
    if (!update_in_progress())
        return;
    updates_log().warning("更新窗口已关闭，停止正在进行的固件更新");
    if (AutoFirmwareProgressDialog* chooser = auto_firmware_progress)
        chooser->stop_without_question();
    stop_running_update();
}

// ---- device windows for flasher threads -------------------------------------------------------

std::optional<QString> UpdateChooser::select_bootloader_device(
    GuiWaits& waits, const std::vector<DevicePair>& devices, std::uint64_t tag)
{
    // Written on the GUI thread, read here once that thread has said it is done.
    auto chosen = std::make_shared<std::optional<QString>>();
    const bool shown = waits.call_and_wait(tag, [this, devices, chosen] {
        if (!support_.choose_device) {
            updates_log().error("没有设备选择窗口");
            return;
        }
        *chosen = support_.choose_device(window_, tr("选择Bootloader设备"), devices);
    });
    if (!shown)
        return std::nullopt;
    return *chosen;
}

void UpdateChooser::show_serial_devices_debug(GuiWaits& waits, std::uint64_t tag)
{
    waits.call_and_wait(tag, [this] {
        if (support_.show_serial_devices)
            support_.show_serial_devices(window_);
        else
            updates_log().error("没有串口设备列表窗口");
    });
}

void UpdateChooser::shutdown()
{
    full_.end_wait();
    runner_.shutdown();
}

} // namespace kvt
