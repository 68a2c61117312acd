// The transfer: the run's fourth step, the YMODEM worker under its time-out guard, and the
// direct flash with its "rb -E" readiness test.
#include "auto_firmware_flasher.h"
#include "kvt_loggers.h"

#include <chrono>

namespace kvt {

namespace {

    // Formats a byte count as kilobytes with one decimal place, for example 1536 bytes gives
    // "1.5".
    QString kb_text(qint64 bytes)
    {
        return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1);
    }

    // Turns an exception's message into a QString by decoding it as UTF-8.
    QString error_text(const std::exception& e)
    {
        return QString::fromUtf8(e.what());
    }

} // namespace

// Checks that the image exists and is not empty and that the port is open, then clears the port
// and sends the image, mapping the transfer's percentage into the overall range 25 to 45.
bool AutoFirmwareFlasher::_flash_firmware()
{
    if (!image_) {
        _update_status(QStringLiteral("固件不可用"));
        return false;
    }
    if (image_->isEmpty()) {
        _update_status(QStringLiteral("固件数据不存在"));
        return false;
    }
    if (!serial_port_ || !serial_port_->is_open()) {
        _update_status(QStringLiteral("串口未打开，无法烧录固件"));
        return false;
    }
    _update_status(QStringLiteral("开始烧录固件（大小: %1 KB）").arg(kb_text(image_->size())));
    if (!flush_before_transfer(timings_.flush_settle_s))
        return false;
    // The worker alone calls this, so `last` needs no lock.
    const quint64 run = current_run();
    // The sender reports after a data block's acknowledgement, the first one always.
    auto progress = [this, run, last = -1](int p) mutable {
        // Set before the ordering check, so even a dropped report still records that a block was
        // acknowledged.
        block_acked_ = true;
        // Integer division: p = 37 gives 25 + 7 = 32, and p = 100 gives 45.
        const int overall = 25 + p / 5;
        // `last` starts at -1, so the first report always passes; any later report that would move
        // the bar backwards is only logged.
        if (overall < last) {
            flasher_log().warning("Transfer progress {}% below {}% dropped", overall, last);
            return;
        }
        last = overall;
        helper_progress(run, overall);
    };
    return send_image(run, progress, timings_.transfer_timeout_s, QStringLiteral("固件烧录成功"));
}

// Clears both port buffers and waits `settle_s`. It returns false when the pause fails or the port
// throws, and reports the error text in the status.
bool AutoFirmwareFlasher::flush_before_transfer(double settle_s)
{
    try {
        _update_status(QStringLiteral("清空串口缓冲区..."));
        serial_port_->reset_input_buffer();
        serial_port_->reset_output_buffer();
        if (!pause(settle_s))
            return false;
        _update_status(QStringLiteral("开始固件传输..."));
        return true;
    } catch (const std::exception& e) {
        _update_status(QStringLiteral("烧录过程出错: ") + error_text(e));
        return false;
    }
}

// Hands the image to the guarded YMODEM transfer, routes the sender's text lines to the status
// tagged with `run`, and reports `success` or a shared failure text depending on the outcome.
bool AutoFirmwareFlasher::send_image(
    quint64 run, std::function<void(int)> progress, double timeout_s, const QString& success)
{
    try {
        const bool ok = _ymodem_memory_with_timeout(*image_, ymodem_file_name_,
            std::make_shared<FlashTextView>(
                [this, run](const QString& s) { helper_status(run, s); }),
            std::move(progress), timeout_s);
        _update_status(ok ? success : QStringLiteral("固件烧录失败或超时"));
        return ok;
    } catch (const std::exception& e) {
        _update_status(QStringLiteral("Ymodem传输错误: ") + error_text(e));
        return false;
    }
}

// Runs the YMODEM send on its own thread and waits on run_cv_ until a result arrives, a stop is
// requested or `limit` seconds pass. The worker captures `result` and `finished` as shared
// pointers, so both stay alive even if the worker is handed off rather than joined.
bool AutoFirmwareFlasher::_ymodem_memory_with_timeout(const QByteArray& firmware_data,
    const QString& file_name, std::shared_ptr<TextView> textview,
    std::function<void(int)> progress_callback, std::optional<double> timeout)
{
    // With no timeout given, the guard's default from the timings is used.
    const double limit = timeout.value_or(timings_.guard_default_timeout_s);
    // The one-slot result queue, guarded by run_mutex_.
    auto result = std::make_shared<std::optional<bool>>();
    // Set by the worker as its last action, so keep_thread can tell when a worker it holds has
    // ended.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    checkpoint("transfer");
    std::thread worker(
        [this, result, finished, firmware_data, file_name, textview, progress_callback] {
            // Stays false if the sender throws, so an exception counts as a failed transfer.
            bool ok = false;
            try {
                ok = YmodemFromMemoryStable(firmware_data, file_name, *serial_port_, textview.get(),
                    progress_callback, ymodem_timings_);
            } catch (const std::exception& e) {
                flasher_log().error("YMODEM worker failed: {}", e.what());
            } catch (...) {
                flasher_log().error("YMODEM worker failed");
            }
            {
                // Written under run_mutex_ so the waiter's predicate reads a consistent value. The
                // notify follows once the lock is released.
                std::lock_guard<std::mutex> g(run_mutex_);
                *result = ok;
            }
            run_cv_.notify_all();
            *finished = true;
        });

    std::unique_lock<std::mutex> lock(run_mutex_);
    // The predicate is rechecked on every wake-up, so spurious wake-ups do not end the wait early.
    run_cv_.wait_for(lock, std::chrono::duration<double>(limit),
        [&] { return result->has_value() || stop_requested_; });
    // The worker has finished its work here, so the lock is released first and the join does not
    // hold run_mutex_.
    if (result->has_value()) {
        const bool ok = **result;
        lock.unlock();
        worker.join();
        if (!ok)
            flasher_log().warning("YMODEM transfer failed");
        return ok;
    }
    // Read while the lock is still held, so the decision below uses the same value the wait saw.
    const bool stopped = stop_requested_;
    lock.unlock();
    // Whether or not the port is still open, nobody knows that the image arrived: a failure.
    if (!stopped)
        _update_status(QStringLiteral("Ymodem传输超时 (%1秒)").arg(QString::number(limit)));
    // Closing the port makes the blocked worker fail. If the close throws, the worker may stay
    // blocked, so it is handed to keep_thread instead of being joined, which could hang.
    bool closed = true;
    try {
        if (serial_port_->is_open())
            serial_port_->close();
        else
            flasher_log().warning("Port already closed at the transfer time-out");
    } catch (const std::exception& e) {
        flasher_log().error("Closing the port after the time-out failed: {}", e.what());
        closed = false;
    }
    // On the closed port the worker's next read or write fails at once.
    if (closed)
        worker.join();
    else
        keep_thread(std::move(worker), finished);
    // Both a time-out and a stop count as a failed transfer.
    return false;
}

// ---- direct flash -----------------------------------------------------------------------------

bool AutoFirmwareFlasher::direct_may_begin()
{
    // Refuses to start when a flash is already running, the port is closed or begin_run fails.
    // Otherwise it resets progress for four steps and starts the transfer's progress floor at 35.
    if (is_flashing) {
        _update_status(QStringLiteral("烧录正在进行中，请勿重复操作"));
        return false;
    }
    if (!serial_port_ || !serial_port_->is_open()) {
        refuse_start(QStringLiteral("串口未连接，无法执行烧录"));
        return false;
    }
    if (!begin_run()) {
        _update_status(QStringLiteral("烧录正在进行中，请勿重复操作"));
        return false;
    }
    reset_progress();
    total_steps = 4;
    // The transfer maps p = 0 to 35, so its first report is never below this floor.
    direct_last_progress_ = 35;
    return true;
}

// The synchronous form: it runs the whole flash on the caller's thread.
bool AutoFirmwareFlasher::_flash_firmware_direct(const QString& firmware_path)
{
    return direct_may_begin() && direct_run(firmware_path);
}

// The asynchronous form returns true once the thread is started; the outcome is reported later
// through _complete_flash.
bool AutoFirmwareFlasher::start_direct_flash(const QString& firmware_path)
{
    if (!direct_may_begin())
        return false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Catches everything, because an exception escaping a std::thread would call std::terminate.
    keep_thread(std::thread([this, done, firmware_path] {
        try {
            direct_run(firmware_path);
        } catch (...) {
            flasher_log().critical("Unhandled exception occurred");
        }
        *done = true;
    }),
        done);
    return true;
}

// Runs the first steps, then step 4, checking stopping() between them. Every path through the try
// and catch reaches _complete_flash once.
bool AutoFirmwareFlasher::direct_run(const QString& firmware_path)
{
    bool ok = false;
    try {
        ok = !stopping() && first_steps(firmware_path);
        if (ok && !stopping()) {
            _update_step(4, QStringLiteral("烧录固件"));
            ok = _flash_firmware_with_path(firmware_path);
            if (!ok)
                _update_status(QStringLiteral("固件烧录失败"));
        }
        if (ok && !stopping())
            _update_status(QStringLiteral("固件烧录成功完成"));
    } catch (const std::exception& e) {
        _update_status(QStringLiteral("烧录过程出错: ") + error_text(e));
        ok = false;
    }
    // A stop requested during the run turns a success into a failure.
    ok = ok && !stopping();
    _complete_flash(ok);
    return ok;
}

bool AutoFirmwareFlasher::_flash_firmware_with_path(const QString& firmware_path)
{
    // The bytes that step 2 checked, read from `firmware_path` or downloaded: never read again.
    (void)firmware_path;
    // Held through the readiness test and the whole transfer.
    std::lock_guard<std::mutex> g(serial_lock_);
    if (!image_ || image_->isEmpty()) {
        _update_status(QStringLiteral("内存中无固件数据，请先下载固件"));
        return false;
    }
    _update_status(QStringLiteral("使用内存中的固件数据"));
    if (!serial_port_ || !serial_port_->is_open()) {
        _update_status(QStringLiteral("串口未打开，无法烧录固件"));
        return false;
    }
    _update_status(
        QStringLiteral("开始烧录固件: %1 (大小: %2 KB)").arg(image_name_, kb_text(image_->size())));
    if (!_test_ymodem_readiness()) {
        _update_status(QStringLiteral("Ymodem就绪性测试未通过，终止烧录"));
        return false;
    }
    if (!flush_before_transfer(timings_.direct_flush_settle_s))
        return false;
    const quint64 run = current_run();
    auto progress = [this, run](int p) {
        block_acked_ = true;
        // p = 50 gives 35 + 3250 / 100 = 67, and p = 100 gives 100.
        const int overall = 35 + p * 65 / 100;
        // The floor lives in a member rather than in the lambda, because direct_may_begin resets
        // it for each run.
        if (overall < direct_last_progress_) {
            flasher_log().warning(
                "Transfer progress {}% below {}% dropped", overall, direct_last_progress_);
            return;
        }
        direct_last_progress_ = overall;
        helper_progress(run, overall);
    };
    // The success names what was written.
    return send_image(run, progress, timings_.direct_transfer_timeout_s,
        QStringLiteral("固件烧录成功: %1 (大小: %2 KB)").arg(image_name_, kb_text(image_->size())));
}

// Clears the port, sends the "rb -E" command, waits, then polls for up to the readiness window. It
// passes as soon as any received chunk contains 'C'.
bool AutoFirmwareFlasher::_test_ymodem_readiness()
{
    if (!serial_port_ || !serial_port_->is_open()) {
        flasher_log().warning("Port not open: no readiness test");
        return false;
    }
    try {
        serial_port_->reset_input_buffer();
        serial_port_->reset_output_buffer();
        if (!pause(timings_.readiness_flush_wait_s))
            return false;
        _update_status(QStringLiteral("发送测试Ymodem触发命令..."));
        // The length of 6 covers the five command characters plus the carriage return.
        serial_port_->write(QByteArray("rb -E\r", 6));
        if (!pause(timings_.readiness_command_wait_s))
            return false;
        // The window is measured on the steady clock, so wall-clock changes do not stretch or
        // shorten it.
        const auto deadline = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(timings_.readiness_window_s));
        while (std::chrono::steady_clock::now() < deadline) {
            const qint64 waiting = serial_port_->in_waiting();
            // Reads only the bytes already waiting, so the read does not block the polling loop.
            if (waiting > 0 && serial_port_->read(waiting).contains('C')) {
                _update_status(QStringLiteral("设备Ymodem就绪性测试通过"));
                return true;
            }
            if (!pause(timings_.readiness_poll_s))
                return false;
        }
        _update_status(QStringLiteral("设备Ymodem就绪性测试超时，但继续尝试"));
        // Drains whatever arrived during the window before reporting failure.
        read_waiting(*serial_port_);
        return false;
    } catch (const std::exception& e) {
        _update_status(QStringLiteral("就绪性测试异常: ") + error_text(e));
        return false;
    }
}

} // namespace kvt
