#include "auto_kernel_flasher.h"

#include "kvt_loggers.h"
#include "kvt_protocol.h"

#include <algorithm>

namespace kvt {

AutoKernelFlasher::AutoKernelFlasher(
    SerialPortPtr serial_port, KVTProtocol* kvt_protocol, FlasherOptions options)
    : AutoFirmwareFlasher(std::move(serial_port), kvt_protocol, options)
{
    downloader().firmware_url = options.server.kernel_firmware_url().toString();
    flasher_log().info("AutoKernelFlasher initialized with kernel firmware URL");
}

AutoKernelFlasher::~AutoKernelFlasher()
{
    // The run may be inside this class's entry: end it while this class is still whole.
    shutdown();
}

bool AutoKernelFlasher::_enter_bootloader(int max_retries)
{
    (void)max_retries; // the kernel entry has one attempt
    _update_status(QStringLiteral("检查设备当前状态（正常模式/Bootloader模式）..."));
    bool normal_connected = false;
    std::vector<PortInfo> listing;
    try {
        listing = port_enumerator()->ports();
        // Only the chosen tester: another one in normal mode is never sent into fastboot.
        const FoundTester normal = find_own(TesterMode::normal, &listing);
        if (normal.port) {
            const QString own = normal.port->port;
            _update_status(QStringLiteral("检测到正常模式设备: ") + own);
            keep_found_port(own, TesterMode::normal);
            normal_connected =
                _safe_serial_connect(own, kNormalModeBaud, QStringLiteral("正常模式设备"));
            // Reopened by name after a wait: still the chosen tester there before it is vouched
            // and sent into fastboot; if not, as when the connect fails.
            if (normal_connected && !confirm_found_port(own, TesterMode::normal, false)) {
                serial_port_->close();
                normal_connected = false;
                listing = port_enumerator()->ports();
            }
            if (normal_connected)
                began_in_normal_mode(own);
        }
    } catch (const std::exception& e) {
        flasher_log().error("Looking for a normal-mode tester failed: {}", e.what());
        normal_connected = false;
    }
    if (normal_connected) {
        // A fresh protocol object, numbering from 1, whose frames go to the reopened port.
        try {
            own_protocol_ = std::make_unique<KVTProtocol>();
            own_protocol_->set_send_data_callback(
                [this](const QByteArray& data) { _send_kvt_data(data); });
            kvt_protocol_ = own_protocol_.get();
        } catch (const std::exception& e) {
            flasher_log().error("Making the fastboot protocol object failed: {}", e.what());
            kvt_protocol_ = nullptr;
        }
    }
    if (stopping())
        return false;

    if (normal_connected && kvt_protocol_) {
        _update_status(QStringLiteral("发送进入Fastboot命令（内核模式）..."));
        before_first_command();
        const bool sent = send_with_retries(
            { "fastboot", 3, [this] { kvt_protocol_->enter_fastboot_cmd(); }, serial_port_,
                timings_.fastboot_retry_flush_wait_s, timings_.fastboot_command_wait_s,
                [this](int n) {
                    _update_status(QStringLiteral("重试发送内核Fastboot命令 (第%1次)...").arg(n));
                } });
        if (!sent) {
            _update_status(QStringLiteral("命令发送失败，但继续检测Bootloader设备..."));
            return _wait_for_new_bootloader_device(false);
        }
        try {
            if (serial_port_ && serial_port_->is_open())
                serial_port_->close();
            watching_pause(timings_.fastboot_close_wait_s);
        } catch (const std::exception& e) {
            flasher_log().error("Closing the port after the fastboot command failed: {}", e.what());
        }
        return !stopping() && _wait_for_new_bootloader_device(true);
    }
    if (normal_connected) {
        _update_status(
            QStringLiteral("检测到正常模式设备但KVT协议不可用，尝试检测Bootloader设备..."));
        return _wait_for_new_bootloader_device(false);
    }
    _update_status(QStringLiteral("检查是否已存在Bootloader设备..."));
    try {
        // The chosen tester's bootloader port only: no command has gone out, so a tester begun
        // in normal mode has one here only when it entered it by itself.
        const FoundTester existing = find_own(TesterMode::bootloader, &listing);
        if (!existing.port && existing.candidates.empty()) {
            // Begun on the tester's bootloader port, which is no longer listed: the tester is
            // restarting, which a full update waits out, rather than a port refused.
            const QString own = serial_port_ ? serial_port_->port() : QString();
            if (!own.isEmpty()
                && std::none_of(listing.begin(), listing.end(),
                    [&own](const PortInfo& p) { return p.port == own; }))
                note_own_port_left();
            const QString why = existing.refusal.isEmpty()
                ? QStringLiteral("未找到Bootloader设备进行重连")
                : existing.refusal;
            _update_status(why);
            set_cause(why);
            return false;
        }
        return _connect_to_existing_bootloader(existing);
    } catch (const std::exception& e) {
        flasher_log().error("Looking for a bootloader failed: {}", e.what());
        _update_status(QStringLiteral("检测Bootloader设备时出错"));
        return false;
    }
}

void AutoKernelFlasher::_send_kvt_data(const QByteArray& data)
{
    flasher_log().debug(
        "Fastboot frame ({} bytes): {}", data.size(), data.toHex(' ').toStdString());
    if (!serial_port_ || !serial_port_->is_open()) {
        flasher_log().error("Port not open: frame dropped");
        return;
    }
    try {
        serial_port_->write(data);
    } catch (const std::exception& e) {
        flasher_log().error("Writing the frame failed: {}", e.what());
    }
}

bool AutoKernelFlasher::_connect_to_existing_bootloader(const FoundTester& found)
{
    const std::optional<QString> port = choose_bootloader_port(found);
    if (!port)
        return false;
    keep_found_port(*port, TesterMode::bootloader);
    if (_safe_serial_connect(*port, kBootloaderBaud, QStringLiteral("现有Bootloader设备"))) {
        // Opened by name after a wait: still the chosen tester's before the kernel goes.
        if (confirm_found_port(*port, TesterMode::bootloader, !found.port))
            return true;
        serial_port_->close();
    }
    _update_status(QStringLiteral("连接现有Bootloader设备失败"));
    return false;
}

bool AutoKernelFlasher::_wait_for_new_bootloader_device(bool command_sent)
{
    _update_status(QStringLiteral("等待设备进入Bootloader模式..."));
    const Detected detected = detect_bootloader_port();
    const std::optional<QString>& port = detected.port;
    if (!port) {
        report_not_detected(detected,
            command_sent
                ? QStringLiteral("超时: 未检测到Bootloader设备")
                : QStringLiteral("未检测到Bootloader设备（设备可能已在Bootloader模式但连接异常）"));
        return false;
    }
    return connect_found_bootloader(*port);
}

} // namespace kvt
