// Bootloader entry and port takeover: the run's third step, with its detection threads.
// Everything here runs on the run's thread and blocks it; every wait ends at once when the run
// is stopped.
#include "auto_firmware_flasher.h"
#include "kvt_loggers.h"
#include "kvt_protocol.h"

#include <algorithm>
#include <chrono>

namespace kvt {

// One bootloader detection: its thread's answer, and whether the attempt gave up on it.
// Guarded by the flasher's run_mutex_.
struct AutoFirmwareFlasher::Detection
{
    bool done = false;
    bool abandoned = false;
    Detected answer;
};

// ---- the run's own tester ---------------------------------------------------------------------

void AutoFirmwareFlasher::observe_ports(const std::vector<PortInfo>& listing)
{
    std::lock_guard<std::mutex> g(own_mutex_);
    if (!own_.watching) {
        // No record confirmed yet (a step called on its own): the tester on the port object.
        const bool normal = own_.began != OwnTester::Began::bootloader;
        const TesterMode mode = normal ? TesterMode::normal : TesterMode::bootloader;
        if (chosen_.empty())
            chosen_ = record_tester(own_.port, listing, mode);
        own_.finder = TesterFinder(chosen_);
        if (!own_.port.isEmpty())
            own_.finder.set_origin(record_tester(own_.port, listing, mode).port);
        own_.watching = true;
    }
    own_.finder.observe(listing);
    if (!own_.kept.isEmpty()
        && std::none_of(listing.begin(), listing.end(), [this](const PortInfo& p) {
               return p.port == own_.kept && in_mode(p, own_.kept_mode);
           }))
        own_.kept_left = true;
}

void AutoFirmwareFlasher::keep_found_port(const QString& port, TesterMode mode)
{
    std::lock_guard<std::mutex> g(own_mutex_);
    own_.kept = port;
    own_.kept_mode = mode;
    own_.kept_left = false;
}

bool AutoFirmwareFlasher::kept_port_left() const
{
    std::lock_guard<std::mutex> g(own_mutex_);
    return own_.kept_left;
}

bool AutoFirmwareFlasher::confirm_found_port(const QString& port, TesterMode mode, bool picked)
{
    bool left = false;
    QString label;
    {
        std::lock_guard<std::mutex> g(own_mutex_);
        left = own_.kept_left;
        label = chosen_.empty() ? port : chosen_.label();
    }
    QString why;
    if (left) {
        // Gone and back under the same name: it may be another tester now, and a bootloader
        // port that came up there would pass the timing rule.
        why = QStringLiteral("未找到所选的测试仪 %1（%2 在连接前断开过）").arg(label, port);
    } else {
        const FoundTester found = find_own(mode);
        const auto named = [&port](const PortInfo& p) { return p.port == port; };
        if (found.port
                ? named(*found.port)
                : picked && std::any_of(found.candidates.begin(), found.candidates.end(), named))
            return true;
        why =
            found.refusal.isEmpty() ? QStringLiteral("未找到所选的测试仪 ") + label : found.refusal;
    }
    flasher_log().warning("{} is no longer the run's tester: {}", port, why);
    _update_status(why);
    set_cause(why);
    return false;
}

FoundTester AutoFirmwareFlasher::find_own(
    TesterMode mode, const std::vector<PortInfo>* listing, QStringList* ignored)
{
    const std::vector<PortInfo> ports = listing ? *listing : port_enumerator()->ports();
    observe_ports(ports);
    // A candidate is asked on a port object of its own; the run's own port object, when it is
    // open on that port, is asked directly.
    const TesterFinder::SnQuery ask = [this](const PortInfo& p) -> std::optional<QString> {
        SnReadTimings t;
        t.timeout_s = timings_.sn_timeout_s;
        t.resend_s = timings_.sn_resend_s;
        const auto give_up = [this] { return stopping(); };
        if (serial_port_ && serial_port_->is_open() && serial_port_->port() == p.port)
            return read_tester_sn(*serial_port_, t, give_up);
        return ask_tester_sn(p.port, kNormalModeBaud, t, give_up);
    };
    if (mode == TesterMode::normal) {
        // Asked without the lock: a query may take seconds, and the record is read meanwhile.
        std::vector<PortInfo> to_ask;
        {
            std::lock_guard<std::mutex> g(own_mutex_);
            to_ask = own_.finder.needs_sn();
        }
        for (const PortInfo& p : to_ask) {
            const std::optional<QString> sn = ask(p);
            flasher_log().info("Serial number of {}: {}", p.port, sn.value_or("none"));
            std::lock_guard<std::mutex> g(own_mutex_);
            own_.finder.note_sn(p, sn);
        }
    }
    std::lock_guard<std::mutex> g(own_mutex_);
    FoundTester found;
    if (chosen_.empty() && own_.began == OwnTester::Began::unknown) {
        // A run begun on no port has no tester to tell apart: every port in the mode may be it,
        // and the engineer says which, even of one.
        for (const PortInfo& p : ports) {
            if (in_mode(p, mode))
                found.candidates.push_back(p);
        }
        if (found.candidates.empty())
            found.refusal = QStringLiteral("未找到设备");
        return found;
    }
    found = own_.finder.find(mode);
    for (const QString& other : found.others) {
        if (!own_.ignored.contains(other)) {
            flasher_log().info("Not the run's tester, left alone: {}", other);
            own_.ignored.append(other);
        }
        if (ignored && !ignored->contains(other))
            ignored->append(other);
    }
    return found;
}

std::vector<DevicePair> AutoFirmwareFlasher::choice_rows(const std::vector<PortInfo>& ports) const
{
    std::lock_guard<std::mutex> g(own_mutex_);
    std::vector<DevicePair> rows;
    for (const PortInfo& p : ports) {
        QString description = p.description;
        if (own_.watching && own_.finder.shown(p))
            description += QString::fromUtf8(kChosenMark);
        rows.emplace_back(p.port, description);
    }
    return rows;
}

void AutoFirmwareFlasher::set_cause(const QString& cause)
{
    std::lock_guard<std::mutex> g(own_mutex_);
    cause_ = cause;
}

bool AutoFirmwareFlasher::confirm_chosen_tester()
{
    std::vector<PortInfo> listing;
    try {
        listing = port_enumerator()->ports();
    } catch (const std::exception& e) {
        flasher_log().warning("Listing the ports failed: {}", e.what());
    }
    OwnTester::Began began;
    QString port;
    ChosenTester chosen;
    {
        std::lock_guard<std::mutex> g(own_mutex_);
        began = own_.began;
        port = own_.port;
        chosen = chosen_;
    }
    if (began == OwnTester::Began::unknown)
        return true; // no port: nothing recorded, nothing to tell apart
    const TesterMode mode =
        began == OwnTester::Began::normal ? TesterMode::normal : TesterMode::bootloader;
    const PortInfo here = record_tester(port, listing, mode).port;
    if (chosen.empty())
        chosen = record_tester(port, listing, mode);
    QString refusal;
    const bool open = serial_port_ && serial_port_->is_open() && !serial_port_->is_lost();
    // Only a port listed in normal mode is asked: one the platform lists as a bootloader (the
    // tester stayed there) gets no frame.
    if (mode == TesterMode::normal && open && in_mode(here, TesterMode::normal)
        && (!chosen.sn_asked || !chosen.sn.isEmpty())) {
        // The tester's own serial number, over the link the caller handed over.
        SnReadTimings t;
        t.timeout_s = timings_.sn_timeout_s;
        t.resend_s = timings_.sn_resend_s;
        std::optional<QString> sn;
        try {
            if (serial_port_->baudrate() != kNormalModeBaud) {
                // Handed over at another rate: the query goes at the tester's own.
                std::lock_guard<std::mutex> g(run_mutex_);
                if (stop_requested_)
                    return false;
                serial_port_->close();
                serial_port_->set_baudrate(kNormalModeBaud);
                serial_port_->open();
            }
            sn = read_tester_sn(*serial_port_, t, [this] { return stopping(); });
        } catch (const std::exception& e) {
            flasher_log().warning("Reading the tester's serial number failed: {}", e.what());
        }
        flasher_log().info("Serial number of the tester on {}: {}", port, sn.value_or("none"));
        if (!chosen.sn_asked) {
            chosen.sn = sn.value_or(QString());
            chosen.sn_asked = true;
        } else if (!sn) {
            refusal = QStringLiteral("未找到所选的测试仪 %1（%2 未回答序列号）")
                          .arg(chosen.label(), port);
        } else if (*sn != chosen.sn) {
            refusal = QStringLiteral("未找到所选的测试仪 %1（%2 是另一台测试仪 SN %3）")
                          .arg(chosen.label(), port, *sn);
        }
    } else if (same_tester(chosen.port, here) == SameTester::other) {
        refusal =
            QStringLiteral("未找到所选的测试仪 %1（%2 是另一台测试仪）").arg(chosen.label(), port);
    }
    {
        std::lock_guard<std::mutex> g(own_mutex_);
        chosen_ = chosen;
        own_.finder = TesterFinder(chosen_);
        if (refusal.isEmpty() && open)
            own_.finder.set_origin(here);
        own_.watching = true;
        own_.finder.observe(listing);
    }
    if (refusal.isEmpty())
        return true;
    _update_status(refusal);
    set_cause(refusal);
    return false;
}

bool AutoFirmwareFlasher::watching_pause(double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const double interval = std::max(timings_.detect_interval_s, 0.001);
    for (;;) {
        try {
            observe_ports(port_enumerator()->ports());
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
    const std::vector<PortInfo> listing = port_enumerator()->ports();
    std::lock_guard<std::mutex> g(own_mutex_);
    own_.began = OwnTester::Began::normal;
    own_.port = port;
    if (own_.watching) {
        own_.finder.observe(listing);
        own_.finder.set_origin(record_tester(port, listing, TesterMode::normal).port);
    }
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
        observe_ports(port_enumerator()->ports());
    } catch (const std::exception& e) {
        flasher_log().warning(
            "Listing the bootloader ports before the command failed: {}", e.what());
    }
}

void AutoFirmwareFlasher::report_not_detected(const Detected& detected, const QString& otherwise)
{
    if (detected.cancelled) {
        _update_status(QStringLiteral("用户取消了设备选择"));
        set_cause(QStringLiteral("用户取消了设备选择"));
        return;
    }
    _update_status(otherwise);
    if (!detected.refusal.isEmpty())
        _update_status(detected.refusal);
    set_cause(detected.refusal.isEmpty() ? otherwise : detected.refusal);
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
            // The engineer's answer, or the tester gone from under the run: no further attempt.
            if (choice_cancelled_ || found_port_left_)
                return false;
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
        // The waits keep looking: a tester unplugged and another given its port name meanwhile
        // must not pass for one that stayed listed.
        if (serial_port_ && serial_port_->is_open()) {
            serial_port_->close();
            watching_pause(timings_.reconnect_close_wait_s);
        }
        if (protocol_port_) {
            if (protocol_port_->is_open())
                protocol_port_->close();
            watching_pause(timings_.reconnect_old_port_wait_s);
            protocol_port_.reset();
        }
        // Only the chosen tester: with another one attached, a retry never moves over to it.
        const FoundTester found = find_own(TesterMode::normal);
        if (!found.port) {
            const QString why = found.refusal.isEmpty()
                ? QStringLiteral("未找到所选的测试仪 ") + chosen_tester().label()
                : found.refusal;
            flasher_log().warning("No normal-mode port to reconnect to: {}", why);
            _update_status(QStringLiteral("重连设备失败"));
            set_cause(why);
            return false;
        }
        const QString port = found.port->port;
        keep_found_port(port, TesterMode::normal);
        if (!_safe_serial_connect(port, kNormalModeBaud, QStringLiteral("正常模式设备"))) {
            _update_status(QStringLiteral("重连设备失败"));
            return false;
        }
        // Opened by name after waits: still the chosen tester there before it is vouched.
        if (!confirm_found_port(port, TesterMode::normal, false)) {
            serial_port_->close();
            _update_status(QStringLiteral("重连设备失败"));
            return false;
        }
        if (kvt_protocol_) {
            protocol_port_ = serial_port_;
            read_waiting(*serial_port_);
        }
        if (!began_in_bootloader())
            began_in_normal_mode(port); // follow it from there, under whatever name
        _update_status(QStringLiteral("设备重连成功: ") + port);
        return true;
    } catch (const std::exception& e) {
        flasher_log().error("Reconnect failed: {}", e.what());
        return false;
    }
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
                    watching_pause(timings_.cleanup_flush_wait_s);
                }
            }
            // Looking on: the existing-bootloader step next reads what came and went meanwhile.
            watching_pause(timings_.cleanup_settle_s);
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
        const FoundTester existing = find_own(TesterMode::bootloader);
        if (existing.port || !existing.candidates.empty()) {
            const std::optional<QString> port = choose_bootloader_port(existing);
            if (!port)
                return false;
            // Looking on, and again before the open and after it: a tester unplugged meanwhile
            // and another given its port name gets nothing.
            const bool picked = !existing.port;
            keep_found_port(*port, TesterMode::bootloader);
            watching_pause(timings_.existing_bootloader_wait_s);
            watching_pause(timings_.existing_bootloader_wait2_s);
            if (confirm_found_port(*port, TesterMode::bootloader, picked)
                && _safe_serial_connect(
                    *port, kBootloaderBaud, QStringLiteral("现有Bootloader设备"))) {
                if (confirm_found_port(*port, TesterMode::bootloader, picked)) {
                    _update_status(QStringLiteral("设备已连接，正在清理KVT残留数据..."));
                    _verify_bootloader_stability();
                    return true;
                }
                serial_port_->close();
            }
            if (kept_port_left()) {
                // The tester that was found is gone: a bootloader port that comes up now, under
                // that name or another, would pass the timing rule whosever it is.
                found_port_left_ = true;
                return false;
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
    return connect_found_bootloader(*port);
}

bool AutoFirmwareFlasher::connect_found_bootloader(const QString& port)
{
    // Opened by name after the close wait: still the port the detection found (or the one
    // picked from its choice) before anything goes to it.
    keep_found_port(port, TesterMode::bootloader);
    const bool opened =
        _safe_serial_connect(port, kBootloaderBaud, QStringLiteral("Bootloader设备"));
    if (!opened || !confirm_found_port(port, TesterMode::bootloader, true)) {
        if (opened)
            serial_port_->close();
        if (kept_port_left()) {
            // Gone from the listing since it was found: a bootloader port that comes up now
            // would pass the timing rule whosever it is, so the entry ends here.
            if (!opened)
                confirm_found_port(port, TesterMode::bootloader, true); // the status and cause
            found_port_left_ = true;
        }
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
                // Looking on: the name may be another tester's by the time it is opened.
                watching_pause(timings_.connect_close_wait_s);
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
            watching_pause(timings_.connect_semaphore_wait_s);
        } else if (error.contains(QLatin1String("Access is denied"))
            || error.contains(QStringLiteral("拒绝访问"))) {
            _update_status(
                QStringLiteral("串口被占用，等待释放... (%1/%2)").arg(k).arg(max_retries));
            watching_pause(timings_.connect_denied_wait_s);
        } else {
            _update_status(
                QStringLiteral("串口连接失败: %1 (%2/%3)").arg(error).arg(k).arg(max_retries));
            watching_pause(timings_.connect_error_wait_s);
        }
        if (k < max_retries) {
            _update_status(QStringLiteral("1秒后重试连接%1...").arg(device_type));
            watching_pause(timings_.connect_retry_wait_s);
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
        // Looks until the finder shows the chosen tester's bootloader port; ports it cannot
        // tell apart go to the device choice.
        Detected answer;
        try {
            const auto start = std::chrono::steady_clock::now();
            for (;;) {
                const FoundTester found =
                    find_own(TesterMode::bootloader, nullptr, &answer.ignored);
                answer.refusal = found.refusal;
                if (found.port) {
                    flasher_log().info("Found bootloader device: {} - {}", found.port->port,
                        found.port->description);
                    answer.port = found.port->port;
                    break;
                }
                if (!found.candidates.empty()) {
                    const std::vector<DevicePair> rows = choice_rows(found.candidates);
                    flasher_log().info("Found {} bootloader devices", rows.size());
                    QStringList names;
                    for (const DevicePair& d : rows)
                        names << d.first;
                    if (!has_callback) {
                        answer.refusal =
                            QStringLiteral("无法确认哪个Bootloader设备是所选的测试仪: ")
                            + names.join(QStringLiteral(", "));
                        break;
                    }
                    const std::optional<QString> chosen = ask(rows);
                    // Only a port that was offered counts; anything else is a cancel.
                    const bool offered = chosen && names.contains(*chosen);
                    answer.cancelled = !offered;
                    if (offered) {
                        flasher_log().info("User selected bootloader device: {}", *chosen);
                        answer.port = chosen;
                    }
                    break;
                }
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (elapsed >= timeout) {
                    flasher_log().warning(
                        "Timeout waiting for bootloader device after {}s", timeout);
                    break;
                }
                if (!sleep(std::min(interval, timeout - elapsed)))
                    break;
            }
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

std::optional<QString> AutoFirmwareFlasher::choose_bootloader_port(const FoundTester& found)
{
    // A stop during the listing: nothing is taken and the user is asked nothing.
    if (stopping())
        return std::nullopt;
    if (found.port) {
        _update_status(QStringLiteral("发现已存在的Bootloader设备: ") + found.port->port);
        return found.port->port;
    }
    const std::vector<DevicePair> rows = choice_rows(found.candidates);
    const DeviceChoiceCallback callback = multi_device_callback();
    if (!callback) {
        // Never the first of several: without anyone to ask, none is taken.
        QStringList names;
        for (const DevicePair& d : rows)
            names << d.first;
        const QString why = QStringLiteral("无法确认哪个Bootloader设备是所选的测试仪: ")
            + names.join(QStringLiteral(", "));
        _update_status(why);
        set_cause(why);
        return std::nullopt;
    }
    const std::optional<QString> chosen = callback(rows);
    const bool offered = chosen && std::any_of(rows.begin(), rows.end(), [&](const DevicePair& d) {
        return d.first == *chosen;
    });
    if (!offered) {
        choice_cancelled_ = true;
        _update_status(QStringLiteral("用户取消了设备选择"));
        set_cause(QStringLiteral("用户取消了设备选择"));
        return std::nullopt;
    }
    _update_status(QStringLiteral("用户选择了Bootloader设备: ") + *chosen);
    return chosen;
}

} // namespace kvt
