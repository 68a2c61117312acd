// The flasher object: callbacks, the status and progress path with `ui_daemon`, start, stop,
// completion and the five steps of a flash run. Bootloader entry and the transfer have files of
// their own.
#include "auto_firmware_flasher.h"

#include "kvt_loggers.h"
#include "kvt_protocol.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <chrono>
#include <deque>

namespace kvt {

// The one road of the reports to the caller: every status, progress value and completion goes
// into one queue in the order the run made it, and `ui_daemon` alone calls the callbacks. The
// download adapters hold it weakly.
struct AutoFirmwareFlasher::Reports
{
    struct Event
    {
        enum class Kind { status, progress, complete } kind;
        QString text;
        int value = 0;
        FlashFailure failure = FlashFailure::other; // of a completion
        QString cause = {}; // of a completion
    };

    mutable std::mutex mutex; // guards everything below
    std::condition_variable cv;
    std::deque<Event> events;
    bool delivering = false; // ui_daemon is inside a callback
    int last_progress = -1;
    bool quit = false;
    quint64 run = 0; // the number of the run going on, or of the last one
    bool run_open = false; // run `run` is going: its helper threads may still report
    int stops_in_flight = 0; // stop_flash calls between their two texts: the end waits for them
    QString current_step;
    ProgressCallback progress_callback;
    StatusCallback status_callback;
    CompleteCallback complete_callback;
    EndCallback end_callback;
    DeviceChoiceCallback multi_device_callback;
    DebugCallback debug_callback;

    static bool repeatable(int value)
    {
        return value == 100 || value == 95 || (value >= 0 && value <= 90 && value % 10 == 0);
    }

    // A report of run `of_run` (none: of whatever goes on) is taken only while that run is
    // open, tested and queued under one hold of the lock that also closes the run: nothing of
    // a run can come after its completion. Call with `mutex` held.
    bool taken_for(std::optional<quint64> of_run, const char* what, const QString& text) const
    {
        if (!of_run || (run_open && run == *of_run))
            return true;
        flasher_log().debug("Dropped a late {} of an ended run: {}", what, text);
        return false;
    }

    void update_status(const QString& message, std::optional<quint64> of_run = std::nullopt)
    {
        {
            std::lock_guard<std::mutex> g(mutex);
            if (!taken_for(of_run, "status", message))
                return;
            flasher_log().info("Status update: {}", message);
            events.push_back({ Event::Kind::status, message, 0 });
        }
        cv.notify_all();
    }

    void update_progress(int value, std::optional<quint64> of_run = std::nullopt)
    {
        {
            std::lock_guard<std::mutex> g(mutex);
            if (!taken_for(of_run, "progress value", QString::number(value)))
                return;
            if (value < last_progress) {
                flasher_log().warning("阻止进度回滚: {}% -> {}%", value, last_progress);
                return;
            }
            if (value == last_progress && !repeatable(value)) {
                flasher_log().debug("Skipping repeated progress {}%", value);
                return;
            }
            last_progress = value;
            if (value % 5 == 0 || repeatable(value))
                flasher_log().info("Updating progress: {}%", value);
            events.push_back({ Event::Kind::progress, QString(), value });
        }
        cv.notify_all();
    }

    /// A start refused while no run goes on: why, then a failed completion, so the caller
    /// hears the end in order with the reason.
    void refuse(const QString& message)
    {
        {
            std::lock_guard<std::mutex> g(mutex);
            flasher_log().info("Status update: {}", message);
            events.push_back({ Event::Kind::status, message, 0 });
            events.push_back({ Event::Kind::complete, QString(), 0 });
        }
        cv.notify_all();
    }

    bool drained() const
    {
        std::lock_guard<std::mutex> g(mutex);
        return events.empty() && !delivering;
    }

    template <typename Fn> static void guarded(const char* what, Fn&& fn)
    {
        try {
            fn();
        } catch (const std::exception& e) {
            flasher_log().error("{} callback error (ignored): {}", what, e.what());
        } catch (...) {
            flasher_log().error("{} callback error (ignored)", what);
        }
    }

    // ui_daemon: the reports one by one in their order, until the flasher goes and nothing is
    // left to deliver.
    void deliver()
    {
        for (;;) {
            Event event;
            StatusCallback on_status;
            ProgressCallback on_progress;
            CompleteCallback on_complete;
            EndCallback on_end;
            {
                std::unique_lock<std::mutex> lock(mutex);
                delivering = false;
                cv.notify_all();
                cv.wait(lock, [this] { return quit || !events.empty(); });
                if (events.empty())
                    return;
                event = std::move(events.front());
                events.pop_front();
                delivering = true;
                on_status = status_callback;
                on_progress = progress_callback;
                on_complete = complete_callback;
                on_end = end_callback;
            }
            switch (event.kind) {
            case Event::Kind::status:
                if (on_status)
                    guarded("UI status", [&] { on_status(event.text); });
                break;
            case Event::Kind::progress:
                if (on_progress)
                    guarded("UI progress", [&] { on_progress(event.value); });
                break;
            case Event::Kind::complete:
                if (on_complete)
                    guarded("Complete", [&] { on_complete(event.value != 0); });
                if (on_end)
                    guarded("End", [&] {
                        on_end(FlashEnd { event.value != 0, event.failure, event.cause });
                    });
                if (!on_complete && !on_end)
                    flasher_log().info("No complete callback set");
                break;
            }
        }
    }
};

void FlashTextView::append(const QString& text)
{
    const QString line = text.trimmed();
    if (!line.isEmpty() && status_)
        status_(QStringLiteral("烧录: ") + line);
}

AutoFirmwareFlasher::AutoFirmwareFlasher(
    SerialPortPtr serial_port, KVTProtocol* kvt_protocol, FlasherOptions options)
    : serial_port_(std::move(serial_port)), kvt_protocol_(kvt_protocol), timings_(options.timings),
      ymodem_timings_(options.ymodem),
      ymodem_file_name_(options.ymodem_file_name.isEmpty() ? QString::fromLatin1(kFileName)
                                                           : options.ymodem_file_name),
      checkpoint_(std::move(options.checkpoint)),
      downloader_(true, options.server, options.download), reports_(std::make_shared<Reports>()),
      given_protocol_(kvt_protocol != nullptr)
{
    if (!kvt_protocol_)
        flasher_log().info("初始化AutoFirmwareFlasher：Bootloader模式（无KVT协议）");
    else
        flasher_log().info("初始化AutoFirmwareFlasher：正常模式（使用KVT协议）");
    ui_daemon = std::thread([reports = reports_] {
        try {
            reports->deliver();
        } catch (...) {
            flasher_log().critical("Unhandled exception occurred");
        }
    });
}

AutoFirmwareFlasher::~AutoFirmwareFlasher()
{
    shutdown();
}

void AutoFirmwareFlasher::shutdown()
{
    if (is_flashing)
        stop_flash();
    {
        std::lock_guard<std::mutex> g(run_mutex_);
        stop_requested_ = true;
    }
    run_cv_.notify_all();
    downloader_.cancel();
    // Joined with no lock held: a run may still hand over a helper thread meanwhile.
    reap_threads(true);
    {
        std::lock_guard<std::mutex> g(reports_->mutex);
        reports_->quit = true;
    }
    reports_->cv.notify_all();
    if (ui_daemon.joinable())
        ui_daemon.join();
}

bool AutoFirmwareFlasher::idle() const
{
    if (is_flashing)
        return false;
    {
        std::lock_guard<std::mutex> g(threads_mutex_);
        for (const Helper& h : helpers_) {
            if (!*h.done)
                return false;
        }
    }
    return reports_->drained();
}

void AutoFirmwareFlasher::checkpoint(const char* point) const
{
    if (checkpoint_)
        checkpoint_(point);
}

// ---- callbacks --------------------------------------------------------------------------------

void AutoFirmwareFlasher::set_progress_callback(ProgressCallback callback)
{
    {
        std::lock_guard<std::mutex> g(reports_->mutex);
        reports_->progress_callback = std::move(callback);
    }
    std::weak_ptr<Reports> weak = reports_;
    downloader_.set_progress_callback([weak](int percent) {
        // Whole part of p × 0.2, in integers so that no rounding slips below it.
        if (const auto reports = weak.lock())
            reports->update_progress(percent / 5);
    });
}

void AutoFirmwareFlasher::set_status_callback(StatusCallback callback)
{
    {
        std::lock_guard<std::mutex> g(reports_->mutex);
        reports_->status_callback = std::move(callback);
    }
    std::weak_ptr<Reports> weak = reports_;
    downloader_.set_status_callback([weak](const QString& status) {
        if (const auto reports = weak.lock())
            reports->update_status(QStringLiteral("[1/5] ") + status);
    });
}

void AutoFirmwareFlasher::set_complete_callback(CompleteCallback callback)
{
    std::lock_guard<std::mutex> g(reports_->mutex);
    reports_->complete_callback = std::move(callback);
}

void AutoFirmwareFlasher::set_end_callback(EndCallback callback)
{
    std::lock_guard<std::mutex> g(reports_->mutex);
    reports_->end_callback = std::move(callback);
}

void AutoFirmwareFlasher::set_multi_device_callback(DeviceChoiceCallback callback)
{
    std::lock_guard<std::mutex> g(reports_->mutex);
    reports_->multi_device_callback = std::move(callback);
}

void AutoFirmwareFlasher::set_chosen_tester(ChosenTester chosen)
{
    std::lock_guard<std::mutex> g(own_mutex_);
    chosen_ = std::move(chosen);
}

ChosenTester AutoFirmwareFlasher::chosen_tester() const
{
    std::lock_guard<std::mutex> g(own_mutex_);
    return chosen_;
}

TesterFinder AutoFirmwareFlasher::tester_finder() const
{
    std::lock_guard<std::mutex> g(own_mutex_);
    return own_.watching ? own_.finder : TesterFinder();
}

QString AutoFirmwareFlasher::failure_cause() const
{
    std::lock_guard<std::mutex> g(own_mutex_);
    return cause_;
}

void AutoFirmwareFlasher::set_debug_callback(DebugCallback callback)
{
    std::lock_guard<std::mutex> g(reports_->mutex);
    reports_->debug_callback = std::move(callback);
}

DeviceChoiceCallback AutoFirmwareFlasher::multi_device_callback() const
{
    DeviceChoiceCallback callback;
    {
        std::lock_guard<std::mutex> g(reports_->mutex);
        callback = reports_->multi_device_callback;
    }
    if (!callback)
        return callback;
    // No answer is the user's: the run's failure is not one to try again.
    return [this, callback](const std::vector<DevicePair>& devices) {
        std::optional<QString> chosen = callback(devices);
        if (!chosen)
            choice_declined_ = true;
        return chosen;
    };
}

AutoFirmwareFlasher::DebugCallback AutoFirmwareFlasher::debug_callback() const
{
    std::lock_guard<std::mutex> g(reports_->mutex);
    return reports_->debug_callback;
}

void AutoFirmwareFlasher::reset_progress()
{
    std::lock_guard<std::mutex> g(reports_->mutex);
    reports_->last_progress = -1;
}

QString AutoFirmwareFlasher::current_step() const
{
    std::lock_guard<std::mutex> g(reports_->mutex);
    return reports_->current_step;
}

// ---- reports ----------------------------------------------------------------------------------

void AutoFirmwareFlasher::_update_status(const QString& message)
{
    reports_->update_status(message);
}

void AutoFirmwareFlasher::_update_progress(int progress)
{
    reports_->update_progress(progress);
}

void AutoFirmwareFlasher::helper_status(quint64 run, const QString& message)
{
    reports_->update_status(message, run);
}

void AutoFirmwareFlasher::helper_progress(quint64 run, int progress)
{
    reports_->update_progress(progress, run);
}

quint64 AutoFirmwareFlasher::current_run() const
{
    std::lock_guard<std::mutex> g(reports_->mutex);
    return reports_->run;
}

void AutoFirmwareFlasher::_on_download_progress(int percent)
{
    reports_->update_progress(percent / 5);
}

void AutoFirmwareFlasher::_on_download_status(const QString& status)
{
    reports_->update_status(QStringLiteral("[1/5] ") + status);
}

void AutoFirmwareFlasher::_update_step(int step_num, const QString& step_name)
{
    current_step_num = step_num;
    {
        std::lock_guard<std::mutex> g(reports_->mutex);
        reports_->current_step = step_name;
    }
    // Steps that wait for sub-progress have no base of their own.
    std::optional<int> base;
    if (total_steps == 5) {
        static const int bases[] = { 0, -1, 10, 15, -1, 100 };
        if (step_num >= 1 && step_num <= 5 && bases[step_num] >= 0)
            base = bases[step_num];
    } else if (total_steps == 4) {
        static const int bases[] = { 0, 5, 10, -1, -1 };
        if (step_num >= 1 && step_num <= 4 && bases[step_num] >= 0)
            base = bases[step_num];
    }
    if (base)
        _update_progress(*base);
    _update_status(QStringLiteral("[%1/%2] %3").arg(step_num).arg(total_steps).arg(step_name));
}

// ---- waits and stop ---------------------------------------------------------------------------

bool AutoFirmwareFlasher::pause(double seconds)
{
    std::unique_lock<std::mutex> lock(run_mutex_);
    return !run_cv_.wait_for(
        lock, std::chrono::duration<double>(seconds), [this] { return stop_requested_; });
}

bool AutoFirmwareFlasher::stopping() const
{
    std::lock_guard<std::mutex> g(run_mutex_);
    return stop_requested_;
}

void AutoFirmwareFlasher::stop_flash()
{
    quint64 run = 0;
    {
        // Taken with the reopening of the port, so that no reopen slips in after the close, and
        // with a run's begin, so that a stop is either the running one's or the next one's.
        std::lock_guard<std::mutex> g(run_mutex_);
        if (!is_flashing) {
            pending_stop_ = true;
            flasher_log().info("Stop while no run goes on: the next run ends at once");
            return;
        }
        stop_requested_ = true;
        // The run's completion now waits until this stop has said its two texts; a run that
        // has ended meanwhile hears nothing more.
        std::lock_guard<std::mutex> r(reports_->mutex);
        if (reports_->run_open) {
            run = reports_->run;
            ++reports_->stops_in_flight;
        }
    }
    run_cv_.notify_all();
    downloader_.cancel();
    if (run == 0)
        return;
    helper_status(run, QStringLiteral("正在停止烧录操作..."));
    try {
        if (serial_port_ && serial_port_->is_open())
            serial_port_->close();
    } catch (const std::exception& e) {
        flasher_log().error("Closing the port on stop failed: {}", e.what());
    }
    helper_status(run, QStringLiteral("烧录操作已停止"));
    {
        std::lock_guard<std::mutex> g(reports_->mutex);
        --reports_->stops_in_flight;
    }
    reports_->cv.notify_all();
}

// ---- the run ----------------------------------------------------------------------------------

bool AutoFirmwareFlasher::begin_run()
{
    std::lock_guard<std::mutex> g(run_mutex_);
    bool expected = false;
    // Taken here, not on the run's thread: two quick starts must not both get through.
    if (!is_flashing.compare_exchange_strong(expected, true))
        return false;
    // A stop that came before this run began is this run's.
    stop_requested_ = pending_stop_;
    pending_stop_ = false;
    if (stop_requested_)
        downloader_.cancel();
    else
        downloader_.reset_cancel();
    start_port_ = serial_port_ ? serial_port_->port() : QString();
    choice_cancelled_ = false;
    found_port_left_ = false;
    block_acked_ = false;
    choice_declined_ = false;
    own_port_left_ = false;
    current_step_num = 0;
    {
        std::lock_guard<std::mutex> o(own_mutex_);
        own_ = OwnTester {};
        own_.port = start_port_;
        cause_.clear();
        if (given_protocol_)
            own_.began = OwnTester::Began::normal;
        else if (!start_port_.isEmpty())
            own_.began = OwnTester::Began::bootloader;
    }
    {
        std::lock_guard<std::mutex> r(reports_->mutex);
        ++reports_->run;
        reports_->run_open = true;
    }
    return true;
}

void AutoFirmwareFlasher::refuse_start(const QString& why)
{
    reports_->refuse(why);
}

bool AutoFirmwareFlasher::start_auto_flash(bool force_download)
{
    (void)force_download; // the image is always downloaded afresh
    if (!begin_run()) {
        _update_status(QStringLiteral("烧录正在进行中，请勿重复操作"));
        return false;
    }
    if (serial_port_ && serial_port_->is_open())
        _update_status(QStringLiteral("使用已连接设备开始烧录..."));
    else
        _update_status(QStringLiteral("无预连接设备，将在烧录过程中自动检测..."));
    total_steps = 5;
    // An earlier run's thread is left to the reaping: this start waits for nothing.
    auto done = std::make_shared<std::atomic<bool>>(false);
    keep_thread(std::thread([this, done] {
        _run_flash_process();
        *done = true;
    }),
        done);
    return true;
}

void AutoFirmwareFlasher::_run_flash_process()
{
    bool ok = false;
    try {
        checkpoint("run");
        ok = !stopping() && first_steps();
        if (ok && !stopping()) {
            _update_step(4, QStringLiteral("烧录固件"));
            _update_progress(25);
            ok = _flash_firmware();
            if (!ok)
                _update_status(QStringLiteral("固件烧录失败"));
        }
        if (ok && !stopping()) {
            _update_step(5, QStringLiteral("烧录完成"));
            _update_progress(100);
            _update_status(QStringLiteral("固件烧录成功完成"));
        }
    } catch (const std::exception& e) {
        _update_status(QStringLiteral("烧录过程出错: ") + QString::fromUtf8(e.what()));
        ok = false;
    } catch (...) {
        flasher_log().critical("Unhandled exception occurred");
        ok = false;
    }
    _complete_flash(ok);
}

bool AutoFirmwareFlasher::first_steps(const QString& file_path)
{
    std::optional<DownloadedImage> image;
    if (file_path.isEmpty()) {
        if (!download_step())
            return false;
        image = downloader_.last_download(); // one snapshot: the bytes checked are those sent
        image_name_ = QUrl(downloader_.firmware_url).fileName();
        if (image_name_.isEmpty())
            image_name_ = ymodem_file_name_;
    } else {
        image = read_file_step(file_path);
        if (!image)
            return false;
        image_name_ = QFileInfo(file_path).fileName();
    }
    if (stopping() || !check_step(image) || stopping())
        return false;
    _update_step(3, QStringLiteral("进入Bootloader模式"));
    if (!confirm_chosen_tester() || stopping() || !_enter_bootloader()) {
        _update_status(QStringLiteral("进入Bootloader模式失败"));
        return false;
    }
    return true;
}

bool AutoFirmwareFlasher::download_step()
{
    _update_step(1, QStringLiteral("下载固件到内存"));
    _update_status(QStringLiteral("开始从服务器下载固件..."));
    bool ok = false;
    try {
        ok = downloader_.download_firmware(true);
        _update_status(ok ? QStringLiteral("固件下载成功") : QStringLiteral("固件下载失败"));
    } catch (const std::exception& e) {
        _update_status(QStringLiteral("固件下载出错: ") + QString::fromUtf8(e.what()));
    }
    if (!ok)
        _update_status(QStringLiteral("固件下载失败"));
    return ok;
}

std::optional<DownloadedImage> AutoFirmwareFlasher::read_file_step(const QString& path)
{
    _update_step(1, QStringLiteral("读取固件文件"));
    _update_status(QStringLiteral("读取固件文件: ") + path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        _update_status(QStringLiteral("无法读取固件文件: %1 (%2)").arg(path, file.errorString()));
        return std::nullopt;
    }
    DownloadedImage image;
    image.local_file = true;
    image.http_status = 200;
    // One byte past the cap is enough to refuse it: a huge file is never read whole.
    image.data = file.read(kMaxFirmwareImageBytes + 1);
    image.cut_at_cap = image.data.size() > kMaxFirmwareImageBytes;
    if (!image.cut_at_cap)
        image.content_length = file.size();
    if (file.error() != QFileDevice::NoError) {
        _update_status(QStringLiteral("无法读取固件文件: %1 (%2)").arg(path, file.errorString()));
        return std::nullopt;
    }
    _update_status(QStringLiteral("已读取固件文件: %1 (%2 字节)")
                       .arg(QFileInfo(path).fileName())
                       .arg(image.data.size()));
    return image;
}

bool AutoFirmwareFlasher::check_step(const std::optional<DownloadedImage>& image)
{
    _update_step(2, QStringLiteral("检查固件文件"));
    image_.reset();
    try {
        if (!image) {
            _update_status(QStringLiteral("固件文件不存在"));
            return false;
        }
        const double size_mb = static_cast<double>(image->data.size()) / 1024.0 / 1024.0;
        _update_status(
            QStringLiteral("固件文件大小: %1 MB (内存中)").arg(QString::number(size_mb, 'f', 2)));
        const ImageCheck check = check_firmware_image(*image);
        if (!check.ok) {
            _update_status(QStringLiteral("检查固件文件出错"));
            _update_status(check.reason);
            return false;
        }
        image_ = image->data;
        checkpoint("checked");
        return true;
    } catch (const std::exception& e) {
        _update_status(QStringLiteral("检查固件文件出错"));
        _update_status(QString::fromUtf8(e.what()));
        return false;
    }
}

void AutoFirmwareFlasher::_complete_flash(bool success)
{
    // A stopped run never reports success, whatever its last step said.
    const bool ok = success && !stopping();
    const FlashFailure failure = ok ? FlashFailure::none : failure_of_run();
    QString cause;
    {
        std::lock_guard<std::mutex> g(own_mutex_);
        if (ok)
            cause_.clear();
        cause = cause_;
    }
    const QString text = ok ? QStringLiteral("固件烧录成功完成") : QStringLiteral("固件烧录失败");
    flasher_log().info("Status update: {}", text);
    checkpoint("ending");
    {
        // The last word comes before the completion: after it, the caller has moved on (the
        // next phase's texts must not be overwritten by this run's). A stop still saying its
        // texts says them first (it blocks on nothing of this thread's).
        std::unique_lock<std::mutex> g(reports_->mutex);
        reports_->cv.wait(g, [this] { return reports_->stops_in_flight == 0; });
        // With the run's reports closed in one step: a start that gets in here opens them
        // after, not before, and its run's reports are kept.
        is_flashing = false;
        reports_->run_open = false;
        reports_->events.push_back({ Reports::Event::Kind::status, text, 0 });
        reports_->events.push_back(
            { Reports::Event::Kind::complete, QString(), ok ? 1 : 0, failure, cause });
    }
    reports_->cv.notify_all();
}

bool AutoFirmwareFlasher::port_gone() const
{
    if (!serial_port_ || serial_port_->is_lost())
        return true;
    if (serial_port_->is_open())
        return false;
    // Closed by the run itself (after a command, at a time-out): gone only when not listed.
    const QString name = serial_port_->port();
    try {
        for (const auto& listing : { find_bootloader_devices(), find_all_devices() }) {
            for (const DevicePair& d : listing) {
                if (d.first == name)
                    return false;
            }
        }
    } catch (const std::exception& e) {
        flasher_log().warning("Listing the ports at the run's end failed: {}", e.what());
    }
    return true;
}

FlashFailure AutoFirmwareFlasher::failure_of_run() const
{
    if (stopping() || choice_declined_)
        return FlashFailure::stopped;
    // Before the bootloader step nothing of the tester was touched: the image or the server.
    const int step = current_step_num;
    if (step < 3)
        return FlashFailure::other;
    const bool gone = own_port_left_ || port_gone();
    if (block_acked_)
        return gone ? FlashFailure::lost_in_transfer : FlashFailure::other;
    if (gone)
        return FlashFailure::port_lost;
    return step >= 4 ? FlashFailure::no_answer : FlashFailure::other;
}

} // namespace kvt
