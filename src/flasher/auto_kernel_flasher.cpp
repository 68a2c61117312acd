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
    const bool began_normal = !began_in_bootloader();
    try {
        const std::vector<DevicePair> devices = find_all_devices();
        if (!devices.empty()) {
            // Only the tester the run began on: with two attached, the other one is never sent
            // into fastboot.
            std::optional<QString> own;
            if (start_port().isEmpty()) {
                if (devices.size() != 1) {
                    _update_status(QStringLiteral("发现多个正常模式设备，无法确定要更新的设备"));
                    return false;
                }
                own = devices.front().first;
            } else if (listed(devices, start_port())) {
                own = start_port();
            } else if (!began_normal) {
                // Begun in bootloader mode: only its own port, never a tester in normal mode.
                if (!listed(find_bootloader_devices(), start_port())) {
                    _update_status(QStringLiteral("未找到本次更新的设备: ") + start_port());
                    return false;
                }
            } else {
                const std::vector<DevicePair> boot = find_bootloader_devices();
                if (!listed(boot, start_port())) {
                    // Not under its own name: it may have come back under another one (a new
                    // COM number). Only a tester alone on the list is taken, never one of several.
                    if (devices.size() != 1 || !boot.empty()) {
                        _update_status(QStringLiteral("未找到本次更新的设备: ") + start_port());
                        return false;
                    }
                    own = devices.front().first;
                }
                // Else the run's own tester is in its bootloader already: taken below.
            }
            if (own) {
                _update_status(QStringLiteral("检测到正常模式设备: ") + *own);
                normal_connected =
                    _safe_serial_connect(*own, kNormalModeBaud, QStringLiteral("正常模式设备"));
                if (normal_connected)
                    began_in_normal_mode(*own); // the tester is this one, whatever was given
            }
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
        const std::vector<PortInfo> listing = port_enumerator()->ports();
        if (bootloader_ports_of(listing).empty()) {
            _update_status(QStringLiteral("未找到Bootloader设备进行重连"));
            return false;
        }
        // The run's own bootloader port only: no command has gone out, so a run begun in normal
        // mode has none here, and another tester's is never taken.
        const std::vector<DevicePair> existing = own_candidates(listing);
        if (existing.empty()) {
            _update_status(QStringLiteral("未找到本次更新的设备: ") + start_port());
            return false;
        }
        return _connect_to_existing_bootloader(existing);
    } catch (const std::exception& e) {
        flasher_log().error("Looking for a bootloader failed: {}", e.what());
        _update_status(QStringLiteral("检测Bootloader设备时出错"));
        return false;
    }
}

bool AutoKernelFlasher::listed(const std::vector<DevicePair>& devices, const QString& port)
{
    return std::any_of(
        devices.begin(), devices.end(), [&](const DevicePair& d) { return d.first == port; });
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

bool AutoKernelFlasher::_connect_to_existing_bootloader(const std::vector<DevicePair>& devices)
{
    const std::optional<QString> port = choose_bootloader_port(devices);
    if (!port)
        return false;
    if (_safe_serial_connect(*port, kBootloaderBaud, QStringLiteral("现有Bootloader设备")))
        return true;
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
    if (!_safe_serial_connect(*port, kBootloaderBaud, QStringLiteral("Bootloader设备"))) {
        _update_status(QStringLiteral("连接Bootloader设备失败"));
        return false;
    }
    _update_status(QStringLiteral("新设备已连接，正在验证bootloader稳定性..."));
    const bool stable = _verify_bootloader_stability();
    flasher_log().info("Bootloader stability check: {}", stable);
    return true;
}

} // namespace kvt
