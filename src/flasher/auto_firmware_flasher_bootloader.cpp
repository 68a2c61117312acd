// Bootloader entry and port takeover: the run's third step, with its detection threads.
// Everything here runs on the run's thread and blocks it; every wait ends at once when the run
// is stopped.
#include "auto_firmware_flasher.h"
#include "kvt_loggers.h"
#include "kvt_protocol.h"

#include <algorithm>
#include <chrono>

namespace kvt {

namespace {

    // Reads every byte waiting; the count read.
    qint64 read_waiting(SerialPort& port)
    {
        const qint64 waiting = port.in_waiting();
        if (waiting <= 0)
            return 0;
        return port.read(waiting).size();
    }

} // namespace

// One bootloader detection: its thread's answer, and whether the attempt gave up on it.
// Guarded by the flasher's run_mutex_.
struct AutoFirmwareFlasher::Detection
{
    bool done = false;
    bool abandoned = false;
    Detected answer;
};

// ---- the run's own tester ---------------------------------------------------------------------

bool AutoFirmwareFlasher::OwnTester::may_be_own(const PortInfo& p) const
{
    switch (began) {
    case Began::bootloader:
        return p.port == port || same_tester(watch.origin(), p) == SameTester::same;
    case Began::normal:
        return watch.is_origin_tester(p);
    case Began::unknown:
        break;
    }
    return true; // a run begun on no port has no tester to tell apart
}

std::vector<DevicePair> AutoFirmwareFlasher::own_candidates(
    const std::vector<PortInfo>& listing, QStringList* ignored)
{
    std::lock_guard<std::mutex> g(own_mutex_);
    if (!own_.watching) {
        // The origin as the platform lists it now, before the tester is told to leave. A
        // connection made on a bootloader port (the full update's second image) begins there.
        const bool normal = own_.began == OwnTester::Began::normal;
        PortInfo origin { own_.port, QString(), normal ? kNormalModeVid : kBootloaderModeVid,
            normal ? kNormalModePid : kBootloaderModePid };
        bool found = false;
        for (const PortInfo& p : listing) {
            if (p.port != own_.port)
                continue;
            if (!found || (p.vid == origin.vid && p.pid == origin.pid))
                origin = p;
            found = true;
        }
        own_.watch = TesterWatch(origin);
        own_.watching = true;
    }
    own_.watch.observe(listing);
    std::vector<DevicePair> own;
    for (const PortInfo& p : listing) {
        if (p.vid != kBootloaderModeVid || p.pid != kBootloaderModePid)
            continue;
        if (own_.may_be_own(p)) {
            own.emplace_back(p.port, p.description);
            continue;
        }
        if (!own_.ignored.contains(p.port)) {
            flasher_log().info("Not the run's tester, left alone: {} - {}", p.port, p.description);
            own_.ignored.append(p.port);
        }
        if (ignored && !ignored->contains(p.port))
            ignored->append(p.port);
    }
    return own;
}

std::vector<DevicePair> AutoFirmwareFlasher::own_candidates_now(QStringList* ignored)
{
    return own_candidates(port_enumerator()->ports(), ignored);
}

bool AutoFirmwareFlasher::watching_pause(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const double interval = std::max(timings_.detect_interval_s, 0.001);
    for (;;) {
        try {
            own_candidates_now();
        } catch (const std::exception& e) {
            flasher_log().warning("Listing the ports failed: {}", e.what());
        }
        const double left =
            std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return !stopping();
        if (!pause(std::min(interval, left)))
            return false;
    }
}

void AutoFirmwareFlasher::began_in_normal_mode(const QString& port)
{
    {
        std::lock_guard<std::mutex> g(own_mutex_);
        own_.began = OwnTester::Began::normal;
        own_.port = port;
        own_.watching = false;
    }
    own_candidates_now();
}

bool AutoFirmwareFlasher::began_in_bootloader() const
{
    std::lock_guard<std::mutex> g(own_mutex_);
    return own_.began == OwnTester::Began::bootloader;
}

void AutoFirmwareFlasher::before_first_command()
{
    // The listing right before the command: a port there now came up while the run's own
    // normal-mode port was listed.
    try {
        own_candidates_now();
    } catch (const std::exception& e) {
        flasher_log().warning(
            "Listing the bootloader ports before the command failed: {}", e.what());
    }
}

void AutoFirmwareFlasher::report_not_detected(const Detected& detected, const QString& otherwise)
{
    if (detected.cancelled)
        _update_status(QStringLiteral("用户取消了设备选择"));
    else if (!detected.ignored.isEmpty())
        _update_status(QStringLiteral("无法确认本次更新的设备，已忽略其他Bootloader设备: ")
            + detected.ignored.join(QStringLiteral(", ")));
    else
        _update_status(otherwise);
}

bool AutoFirmwareFlasher::_enter_bootloader(int max_retries)
{
    for (int k = 1; k <= max_retries; ++k) {
        if (stopping())
            return false;
        if (k >= 2) {
            _update_status(QStringLiteral("[第%1次尝试] 进入Bootloader模式").arg(k));
            const bool reconnected = _reconnect_device_before_retry();
            flasher_log().info("Reconnect before attempt {}: {}", k, reconnected);
        }
        try {
            if (_enter_bootloader_attempt())
                return true;
            if (choice_cancelled_)
                return false; // the engineer's answer: no further attempt
        } catch (const std::exception& e) {
            flasher_log().error("Bootloader entry attempt {} failed: {}", k, e.what());
            if (k < max_retries) {
                _update_status(QStringLiteral("进入Bootloader失败，3秒后重试..."));
                pause(timings_.entry_error_retry_wait_s);
            } else {
                _update_status(QStringLiteral("进入Bootloader模式失败：尝试%1次后仍无法进入")
                                   .arg(max_retries));
                return false;
            }
        }
    }
    return false;
}

bool AutoFirmwareFlasher::_reconnect_device_before_retry()
{
    try {
        _update_status(QStringLiteral("尝试重新连接设备..."));
        if (serial_port_ && serial_port_->is_open()) {
            serial_port_->close();
            pause(timings_.reconnect_close_wait_s);
        }
        if (protocol_port_) {
            if (protocol_port_->is_open())
                protocol_port_->close();
            pause(timings_.reconnect_old_port_wait_s);
            protocol_port_.reset();
        }
        const std::vector<DevicePair> devices = find_all_devices();
        if (devices.empty()) {
            flasher_log().warning("No normal-mode tester to reconnect to");
            return false;
        }
        // The tester the run began on, while it is listed: with two attached, a retry must not
        // move over to the other one. Not listed (it may come back under another name): the only
        // tester there is, never one of several.
        const std::optional<QString> found = run_tester(devices);
        if (!found) {
            flasher_log().warning("The run's own tester is not among the normal-mode ports");
            _update_status(QStringLiteral("重连设备失败"));
            return false;
        }
        const QString port = *found;
        if (!_safe_serial_connect(port, kNormalModeBaud, QStringLiteral("正常模式设备"))) {
            _update_status(QStringLiteral("重连设备失败"));
            return false;
        }
        if (kvt_protocol_) {
            protocol_port_ = serial_port_;
            read_waiting(*serial_port_);
        }
        if (port != start_port_ && !began_in_bootloader())
            began_in_normal_mode(port); // it came back under a new name: follow it from there
        _update_status(QStringLiteral("设备重连成功: ") + port);
        return true;
    } catch (const std::exception& e) {
        flasher_log().error("Reconnect failed: {}", e.what());
        return false;
    }
}

std::optional<QString> AutoFirmwareFlasher::run_tester(const std::vector<DevicePair>& devices) const
{
    for (const DevicePair& d : devices) {
        if (!start_port_.isEmpty() && d.first == start_port_)
            return d.first;
    }
    if (devices.size() == 1)
        return devices.front().first;
    return std::nullopt;
}

bool AutoFirmwareFlasher::_enter_bootloader_attempt()
{
    // 1. Clean-up of the protocol object's port.
    if (kvt_protocol_) {
        try {
            if (protocol_port_ && protocol_port_->is_open()) {
                for (int i = 0; i < 3; ++i) {
                    protocol_port_->reset_input_buffer();
                    protocol_port_->reset_output_buffer();
                    pause(timings_.cleanup_flush_wait_s);
                }
            }
            pause(timings_.cleanup_settle_s);
        } catch (const std::exception& e) {
            flasher_log().warning("Protocol clean-up failed: {}", e.what());
            // A stop's close of the port makes the clean-up throw: then no listing is shown.
            const DebugCallback debug = stopping() ? DebugCallback() : debug_callback();
            if (debug) {
                try {
                    debug();
                } catch (const std::exception& de) {
                    flasher_log().error("Debug callback error (ignored): {}", de.what());
                }
            }
        }
    } else {
        flasher_log().info("No protocol object: the tester is already in bootloader mode");
    }
    if (stopping())
        return false;

    // 2. A bootloader port that is already there, and may be the run's tester.
    _update_status(QStringLiteral("检查是否已存在Bootloader设备..."));
    try {
        const std::vector<DevicePair> existing = own_candidates_now();
        if (!existing.empty()) {
            const std::optional<QString> port = choose_bootloader_port(existing);
            if (!port)
                return false;
            pause(timings_.existing_bootloader_wait_s);
            pause(timings_.existing_bootloader_wait2_s);
            if (_safe_serial_connect(
                    *port, kBootloaderBaud, QStringLiteral("现有Bootloader设备"))) {
                _update_status(QStringLiteral("设备已连接，正在清理KVT残留数据..."));
                _verify_bootloader_stability();
                return true;
            }
        }
    } catch (const std::exception& e) {
        flasher_log().warning("Looking for an existing bootloader failed: {}", e.what());
    }
    if (stopping())
        return false;

    // 3. The command.
    bool sent = false;
    if (kvt_protocol_) {
        _update_status(QStringLiteral("发送进入Bootloader命令..."));
        before_first_command();
        sent = send_with_retries(
            { "bootloader", 2, [this] { kvt_protocol_->enter_bootloader_cmd(); }, protocol_port_,
                timings_.command_retry_flush_wait_s, timings_.bootloader_command_wait_s, nullptr });
        if (!sent)
            _update_status(QStringLiteral("命令发送失败，但继续检测Bootloader设备..."));
    } else {
        _update_status(QStringLiteral("设备已在Bootloader模式，跳过命令发送"));
    }
    if (stopping())
        return false;

    // 4. and 5. Detection.
    _update_status(QStringLiteral("等待设备进入Bootloader模式..."));
    for (const SerialDeviceInfo& p : get_all_serial_devices_info())
        flasher_log().info("Serial port: {} - {} [{}:{}]", std::get<0>(p), std::get<1>(p),
            std::get<2>(p), std::get<3>(p));
    const Detected detected = detect_bootloader_port();
    const std::optional<QString>& port = detected.port;

    // 6. and 7.
    if (!port) {
        report_not_detected(detected,
            sent ? QStringLiteral("超时: 未检测到Bootloader设备")
                 : QStringLiteral("命令发送失败且未检测到Bootloader设备"));
        return false;
    }
    _update_status(sent
            ? QStringLiteral("检测到新的Bootloader设备: ") + *port
            : QStringLiteral("检测到Bootloader设备: %1 (命令发送失败但设备已进入)").arg(*port));
    if (!_safe_serial_connect(*port, kBootloaderBaud, QStringLiteral("Bootloader设备"))) {
        _update_status(QStringLiteral("连接Bootloader设备失败"));
        return false;
    }
    _update_status(QStringLiteral("新设备已连接，正在验证bootloader稳定性..."));
    const bool stable = _verify_bootloader_stability();
    flasher_log().info("Bootloader stability check: {}", stable);
    return true;
}

bool AutoFirmwareFlasher::_safe_serial_connect(
    const QString& port, int baudrate, const QString& device_type, int max_retries)
{
    int baud = baudrate;
    if (device_type.contains(QLatin1String("bootloader"), Qt::CaseInsensitive)) {
        baud = kBootloaderBaud;
        _update_status(QStringLiteral("设置bootloader波特率: 115200"));
    }
    if (!serial_port_) {
        flasher_log().error("No port object to take over to {}", port);
        _update_status(QStringLiteral("连接%1失败，已尝试%2次").arg(device_type).arg(0));
        return false;
    }
    for (int k = 1; k <= max_retries; ++k) {
        if (stopping())
            return false;
        QString error;
        try {
            if (serial_port_->is_open()) {
                serial_port_->close();
                pause(timings_.connect_close_wait_s);
            }
            checkpoint("connect");
            {
                // Under the stop lock: a stop either comes first and nothing opens, or after
                // the open and closes it again.
                std::lock_guard<std::mutex> g(run_mutex_);
                if (stop_requested_)
                    return false;
                serial_port_->set_port(port);
                serial_port_->set_baudrate(baud);
                serial_port_->set_timeout(timings_.port_read_timeout_s);
                serial_port_->set_write_timeout(timings_.port_write_timeout_s);
                serial_port_->open();
            }
            pause(timings_.connect_open_wait_s);
            if (!serial_port_->is_open())
                throw SerialError("串口未能正确打开");
            read_waiting(*serial_port_);
            _update_status(QStringLiteral("成功连接到%1: %2").arg(device_type, port));
            return true;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        if (error.contains(QLatin1String("SError(22"))
            || error.contains(QStringLiteral("信号灯超时"))) {
            _update_status(
                QStringLiteral("串口超时错误，尝试重置串口... (%1/%2)").arg(k).arg(max_retries));
            try {
                if (serial_port_->is_open())
                    serial_port_->close();
            } catch (const std::exception&) { }
            pause(timings_.connect_semaphore_wait_s);
        } else if (error.contains(QLatin1String("Access is denied"))
            || error.contains(QStringLiteral("拒绝访问"))) {
            _update_status(
                QStringLiteral("串口被占用，等待释放... (%1/%2)").arg(k).arg(max_retries));
            pause(timings_.connect_denied_wait_s);
        } else {
            _update_status(
                QStringLiteral("串口连接失败: %1 (%2/%3)").arg(error).arg(k).arg(max_retries));
            pause(timings_.connect_error_wait_s);
        }
        if (k < max_retries) {
            _update_status(QStringLiteral("1秒后重试连接%1...").arg(device_type));
            pause(timings_.connect_retry_wait_s);
        }
    }
    _update_status(QStringLiteral("连接%1失败，已尝试%2次").arg(device_type).arg(max_retries));
    return false;
}

bool AutoFirmwareFlasher::_verify_bootloader_stability()
{
    std::lock_guard<std::mutex> g(serial_lock_);
    try {
        if (!serial_port_ || !serial_port_->is_open()) {
            flasher_log().warning("Port not open: nothing to drain");
            return false;
        }
        const int passes = timings_.drain_passes;
        qint64 total = 0;
        for (int n = 1; n <= passes; ++n) {
            const qint64 count = read_waiting(*serial_port_);
            if (count > 0) {
                total += count;
                _update_status(QStringLiteral("清理KVT残留数据 (%1/%2): %3 bytes")
                                   .arg(n)
                                   .arg(passes)
                                   .arg(count));
            }
            if (!pause(timings_.drain_pass_wait_s))
                return false;
        }
        _update_status(QStringLiteral("KVT数据清理完成，共清理 %1 字节").arg(total));
        _update_status(QStringLiteral("进行最终数据清理..."));
        if (!pause(timings_.drain_final_wait_s))
            return false;
        const qint64 count = read_waiting(*serial_port_);
        if (count > 0)
            _update_status(QStringLiteral("最终清理: %1 bytes").arg(count));
        if (read_waiting(*serial_port_) > 0)
            _update_status(QStringLiteral("完成绝对最终缓冲区清理"));
        return true;
    } catch (const std::exception& e) {
        _update_status(QStringLiteral("稳定性验证异常: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

// ---- helper threads ---------------------------------------------------------------------------

void AutoFirmwareFlasher::keep_thread(std::thread thread, std::shared_ptr<std::atomic<bool>> done)
{
    reap_threads(false);
    std::lock_guard<std::mutex> g(threads_mutex_);
    helpers_.push_back({ std::move(thread), std::move(done) });
}

void AutoFirmwareFlasher::reap_threads(bool all)
{
    // Until none is left: a run being joined may still hand over a thread of its own.
    for (;;) {
        std::vector<Helper> finished;
        {
            std::lock_guard<std::mutex> g(threads_mutex_);
            for (auto it = helpers_.begin(); it != helpers_.end();) {
                // The caller's own thread (a start from a completion path) is never joined here.
                const bool own = it->thread.get_id() == std::this_thread::get_id();
                if (!own && (all || *it->done)) {
                    finished.push_back(std::move(*it));
                    it = helpers_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (finished.empty())
            return;
        for (Helper& h : finished) {
            if (h.thread.joinable())
                h.thread.join();
        }
        if (!all)
            return;
    }
}

AutoFirmwareFlasher::Detected AutoFirmwareFlasher::detect_bootloader_port()
{
    checkpoint("detect");
    auto detection = std::make_shared<Detection>();
    const DeviceChoiceCallback callback = multi_device_callback();
    // Asked only while the attempt still waits: one that gave up asks the user nothing.
    auto ask = [this, detection, callback](const std::vector<DevicePair>& devices) {
        {
            std::lock_guard<std::mutex> g(run_mutex_);
            if (detection->abandoned || stop_requested_)
                return std::optional<QString>();
        }
        return callback(devices);
    };
    // Interrupted by a stop or by the attempt giving up.
    auto sleep = [this, detection](double seconds) {
        std::unique_lock<std::mutex> lock(run_mutex_);
        return !run_cv_.wait_for(lock, std::chrono::duration<double>(seconds),
            [&] { return stop_requested_ || detection->abandoned; });
    };
    const double timeout = timings_.detect_timeout_s;
    const double interval = timings_.detect_interval_s;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, detection, ask, has_callback = bool(callback), sleep, timeout,
                           interval, finished] {
        // Discovery's wait, over the ports that may be the run's tester only.
        Detected answer;
        try {
            DeviceChoiceCallback choose;
            if (has_callback) {
                choose = [&](const std::vector<DevicePair>& devices) {
                    const std::optional<QString> chosen = ask(devices);
                    // Only a port that was offered counts; anything else is a cancel.
                    const bool offered = chosen
                        && std::any_of(devices.begin(), devices.end(),
                            [&](const DevicePair& d) { return d.first == *chosen; });
                    answer.cancelled = !offered;
                    return offered ? chosen : std::optional<QString>();
                };
            }
            const BootloaderFilter filter = [this, &answer](const std::vector<PortInfo>& listing) {
                return own_candidates(listing, &answer.ignored);
            };
            answer.port =
                wait_for_bootloader_device_with_callback(timeout, interval, choose, sleep, filter);
        } catch (const std::exception& e) {
            flasher_log().error("Bootloader detection failed: {}", e.what());
            answer.port.reset();
        } catch (...) {
            flasher_log().error("Bootloader detection failed");
            answer.port.reset();
        }
        {
            std::lock_guard<std::mutex> g(run_mutex_);
            detection->answer = answer;
            detection->done = true;
        }
        run_cv_.notify_all();
        *finished = true;
    });
    keep_thread(std::move(thread), finished);

    std::unique_lock<std::mutex> lock(run_mutex_);
    run_cv_.wait_for(lock, std::chrono::duration<double>(timings_.detect_event_wait_s),
        [&] { return detection->done || stop_requested_; });
    if (!detection->done || stop_requested_) {
        detection->abandoned = true;
        lock.unlock();
        run_cv_.notify_all();
        return {};
    }
    Detected answer = detection->answer;
    lock.unlock();
    if (answer.cancelled)
        choice_cancelled_ = true;
    return answer;
}

bool AutoFirmwareFlasher::send_with_retries(const CommandTries& command)
{
    for (int n = 1; n <= command.tries; ++n) {
        try {
            if (n >= 2) {
                if (command.before_retry)
                    command.before_retry(n);
                if (command.port && command.port->is_open()) {
                    command.port->reset_input_buffer();
                    command.port->reset_output_buffer();
                    pause(command.flush_wait_s);
                }
            }
            command.send();
            watching_pause(command.command_wait_s);
            return true;
        } catch (const std::exception& e) {
            flasher_log().warning(
                "Sending the {} command failed (try {}): {}", command.name, n, e.what());
        }
    }
    return false;
}

std::optional<QString> AutoFirmwareFlasher::choose_bootloader_port(
    const std::vector<DevicePair>& devices)
{
    // A stop during the listing: nothing is taken and the user is asked nothing.
    if (stopping())
        return std::nullopt;
    if (devices.size() == 1) {
        _update_status(QStringLiteral("发现已存在的Bootloader设备: ") + devices[0].first);
        return devices[0].first;
    }
    const DeviceChoiceCallback callback = multi_device_callback();
    if (!callback) {
        _update_status(QStringLiteral("使用第一个Bootloader设备: ") + devices[0].first);
        return devices[0].first;
    }
    const std::optional<QString> chosen = callback(devices);
    const bool offered = chosen
        && std::any_of(devices.begin(), devices.end(),
            [&](const DevicePair& d) { return d.first == *chosen; });
    if (!offered) {
        choice_cancelled_ = true;
        _update_status(QStringLiteral("用户取消了设备选择"));
        return std::nullopt;
    }
    _update_status(QStringLiteral("用户选择了Bootloader设备: ") + *chosen);
    return chosen;
}

} // namespace kvt
