/*
 * Drives the firmware download: download_firmware() sets one deadline for the whole call and loops
 * over attempts, and each run_attempt() builds a GetRequest and calls checked_get() with hooks
 * that turn headers, chunks and read silences into status and progress callbacks. A taken body
 * becomes the held image under mutex_, which also guards both callbacks; the accessors read the
 * image under the same lock. A failed GET becomes a status line and an AttemptError, which
 * classify() turns into a user message before the wait for the next attempt. cancel_ is passed to
 * checked_get(), so cancel() from another thread ends both the transfer and the wait.
 */
#include "firmware_downloader.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

#include <algorithm>

namespace kvt {

namespace {

    // Rounds to the nearest millisecond and never goes below 1: 900.0 s gives 900000, and 0.0004 s
    // rounds to 0 and becomes 1.
    int to_ms(double seconds)
    {
        return std::max(1, static_cast<int>(seconds * 1000.0 + 0.5));
    }

    // A callback that fails is logged and the download goes on.
    template <typename F> void guarded_callback(F&& f)
    {
        // Exceptions from user callbacks stop here, so a throwing status or progress callback does
        // not end the attempt.
        try {
            f();
        } catch (const std::exception& e) {
            flasher_log().error("download callback failed: {}", e.what());
        } catch (...) {
            flasher_log().error("download callback failed");
        }
    }

} // namespace

FirmwareDownloader::FirmwareDownloader(
    bool memory_only, const UpdateServerConfig& config, const DownloadTimings& timings)
    : firmware_url(config.system_firmware_url().toString()), memory_only(memory_only),
      timings_(timings)
{ }

void FirmwareDownloader::set_progress_callback(std::function<void(int)> callback)
{
    std::lock_guard<std::mutex> g(mutex_);
    progress_callback_ = std::move(callback);
}

void FirmwareDownloader::set_status_callback(std::function<void(const QString&)> callback)
{
    std::lock_guard<std::mutex> g(mutex_);
    status_callback_ = std::move(callback);
}

bool FirmwareDownloader::download_firmware(bool force_download, int max_retries)
{
    try {
        // Set once per call, so the limit covers every attempt and every retry wait; run_attempt()
        // hands the same timer to each GET.
        deadline_.setRemainingTime(to_ms(timings_.download_deadline_s));
        for (int attempt = 1; attempt <= max_retries; ++attempt) {
            if (attempt > 1)
                report_status(QStringLiteral("第%1次尝试下载固件...").arg(attempt));
            // cancel_ stays set until reset_cancel(), so a downloader cancelled earlier returns
            // false here before sending any request.
            if (cancel_.cancelled()) {
                flasher_log().info("Download cancelled");
                return false;
            }
            AttemptError error;
            const AttemptEnd end = run_attempt(force_download, error);
            if (end == AttemptEnd::success)
                return true;
            // A cancelled GET comes back as a failure; this check ends the whole download instead
            // of reporting it and retrying.
            if (cancel_.cancelled()) {
                flasher_log().info("Download cancelled");
                return false;
            }
            // Running out of memory skips the error message and the retry wait and goes straight
            // to the next attempt; it still uses one of max_retries, and on the last one the loop
            // ends and returns false.
            if (end == AttemptEnd::out_of_memory)
                continue;
            report_status(classify(error));
            // Waits only when another attempt remains and the deadline has not passed; with
            // max_retries 3, the third failure, or any failure after the deadline, ends with the
            // final message.
            if (attempt < max_retries && !deadline_.hasExpired()) {
                report_status(QStringLiteral("下载失败，3秒后重试..."));
                // wait() returns true as soon as cancel() is called, so a cancel during the pause
                // is not held up by it.
                if (cancel_.wait(timings_.retry_wait_s)) {
                    flasher_log().info("Download cancelled");
                    return false;
                }
            } else {
                report_status(QStringLiteral("固件下载失败：网络连接异常，请检查网络连接"));
                return false;
            }
        }
        return false;
    } catch (const std::exception& e) {
        flasher_log().critical("Unhandled exception occurred: {}", e.what());
        return false;
    } catch (...) {
        flasher_log().critical("Unhandled exception occurred");
        return false;
    }
}

FirmwareDownloader::AttemptEnd FirmwareDownloader::run_attempt(
    bool force_download, AttemptError& error)
{
    // A held image satisfies the call without any network traffic unless force_download asks for a
    // fresh copy.
    if (is_firmware_available() && !force_download) {
        report_status(QStringLiteral("固件已在内存中，跳过下载"));
        return AttemptEnd::success;
    }
    report_status(QStringLiteral("开始下载固件..."));
    GetRequest request;
    request.url = QUrl(firmware_url);
    request.user_agent = "PD-Varkel-Controller/1.0";
    request.body = GetRequest::Body::binary;
    request.max_bytes = kMaxFirmwareImageBytes;
    request.refuse_empty = true; // no bytes are no image: a failed download, not a completed one
    request.connect_timeout_s = timings_.connect_timeout_s;
    request.read_timeout_s = timings_.read_timeout_s;
    request.max_read_timeouts = kMaxReadTimeouts;
    // The GET shares the whole download's deadline, so a later attempt gets only the time that is
    // left.
    request.deadline = deadline_;
    request.chunk_bytes = kChunkBytes;
    // Filled by on_headers from Content-Length; it stays 0 when none was sent, which
    // report_chunk() treats as an unknown size. The lambdas capture it by reference, which holds
    // because checked_get() runs them on this thread before it returns.
    qint64 size = 0;
    GetHooks hooks;
    hooks.on_headers = [this, &size](const ReplyHead& head) {
        size = head.content_length.value_or(0);
        if (size == 0)
            report_status(QStringLiteral("开始下载固件（未知大小）..."));
        else
            report_status(QStringLiteral("固件文件大小: %1 MB")
                              .arg(QString::number(size / 1024.0 / 1024.0, 'f', 2)));
        report_status(QStringLiteral("正在下载到内存缓存..."));
    };
    hooks.on_chunk = [this, &size](
                         const QByteArray&, qint64 received) { report_chunk(received, size); };
    hooks.on_read_timeout = [this](int count) {
        report_status(QStringLiteral("网络超时（第%1次），继续下载...").arg(count));
    };
    const GetResult result = checked_get(request, hooks, &cancel_);
    // report_failure() returns false only for out_of_memory, which gets its own end so
    // download_firmware() can skip the retry wait.
    if (!result.ok())
        return report_failure(result, error) ? AttemptEnd::failed : AttemptEnd::out_of_memory;
    // Only a taken GET replaces the held image; a failed attempt leaves any earlier image in
    // place. cut_at_cap and local_file keep their false defaults, since the GET refuses a body
    // over max_bytes itself.
    DownloadedImage image;
    image.data = result.body;
    image.http_status = result.head.status;
    image.content_length = result.head.content_length;
    image.content_type = result.head.content_type;
    store(image);
    report_status(QStringLiteral("固件下载完成（保存在内存中）"));
    return AttemptEnd::success;
}

void FirmwareDownloader::report_chunk(qint64 received, qint64 size)
{
    // With a known size the percentage truncates: 8192 of 400000 bytes gives 819200 / 400000 = 2.
    // The callback fires only when the whole percent changes, and last_progress_ starts empty, so
    // the first chunk always reports.
    if (size > 0) {
        const int progress = static_cast<int>(received * 100 / size);
        if (last_progress_ != progress) {
            last_progress_ = progress;
            report_progress(progress);
        }
        // With 8192-byte chunks, received is a multiple of 204800 every 25 chunks, which gives a
        // status line every 200 KiB.
        if (received % 204800 == 0)
            report_status(QStringLiteral("下载进度: %1%").arg(progress));
    } else if (received % 512000 == 0) {
        report_status(QStringLiteral("已下载: %1 KB").arg(received / 1024));
    }
}

bool FirmwareDownloader::report_failure(const GetResult& result, AttemptError& error)
{
    using Failure = GetResult::Failure;
    // Records kind, text and code in the caller's AttemptError for classify(); code stays 0 except
    // for an HTTP status.
    auto set = [&error](AttemptError::Kind kind, const QString& text, int code = 0) {
        error.kind = kind;
        error.text = text;
        error.code = code;
    };
    switch (result.failure) {
    case Failure::http_status: {
        const int code = result.head.status;
        // Statuses of 500 and above are labelled Server and all others Client, so a 404 reads as a
        // Client error.
        report_status(QStringLiteral("连接失败: %1 %2 Error: %3 for url: %4")
                          .arg(code)
                          .arg(code >= 500 ? QStringLiteral("Server") : QStringLiteral("Client"))
                          .arg(result.head.reason, result.head.url));
        set(AttemptError::Kind::http, result.head.reason, code);
        break;
    }
    case Failure::network:
    case Failure::connect_timeout:
        // headers_in separates an error during the body (下载出错) from one before the final headers
        // (连接失败).
        report_status(
            (result.headers_in ? QStringLiteral("下载出错: ") : QStringLiteral("连接失败: "))
            + result.error);
        set(AttemptError::Kind::network, result.error);
        break;
    case Failure::read_timeouts:
        report_status(QStringLiteral("网络超时次数过多，将重新尝试下载"));
        set(AttemptError::Kind::other,
            QStringLiteral("Too many socket timeouts: %1").arg(kMaxReadTimeouts));
        break;
    case Failure::deadline: {
        const QString text = QStringLiteral("download timeout: not finished within %1 s")
                                 .arg(QString::number(timings_.download_deadline_s));
        report_status(QStringLiteral("下载出错: ") + text);
        set(AttemptError::Kind::other, text);
        break;
    }
    // error is left untouched; returning false makes run_attempt() answer out_of_memory instead of
    // failed.
    case Failure::out_of_memory:
        report_status(QStringLiteral("下载失败：内存不足"));
        return false;
    // A cancel gets no status line, because download_firmware() sees cancel_ set and returns
    // before classify() runs.
    case Failure::cancelled:
        set(AttemptError::Kind::other, result.error);
        break;
    case Failure::refused:
    case Failure::sink:
    // none cannot come from a result that is not ok(), but it is listed so that the switch covers
    // every Failure.
    case Failure::none:
        report_status(QStringLiteral("下载出错: ") + result.error);
        set(AttemptError::Kind::other, result.error);
        break;
    }
    return true;
}

QString FirmwareDownloader::classify(const AttemptError& error)
{
    // Matching works on the lowercased text, and the first keyword that matches picks the hint, so
    // a message with both "timeout" and "name resolution" is shown as a time-out.
    const QString lower = error.text.toLower();
    switch (error.kind) {
    case AttemptError::Kind::http: {
        QString text = QStringLiteral("HTTP错误: %1 - %2").arg(error.code).arg(error.text);
        // 404 and 403 get the missing-or-forbidden hint; other 4xx statuses get none.
        if (error.code == 404 || error.code == 403)
            text += QStringLiteral(" (固件文件不存在或无权访问)");
        else if (error.code >= 500)
            text += QStringLiteral(" (服务器错误)");
        return text;
    }
    case AttemptError::Kind::network: {
        QString text = QStringLiteral("网络连接错误: ") + error.text;
        if (lower.contains(QLatin1String("timeout")) || lower.contains(QLatin1String("timed out")))
            text += QStringLiteral(" (连接超时)");
        else if (lower.contains(QLatin1String("name resolution"))
            || lower.contains(QLatin1String("nodename")))
            text += QStringLiteral(" (DNS解析失败)");
        else if (lower.contains(QLatin1String("connection refused")))
            text += QStringLiteral(" (连接被拒绝)");
        return text;
    }
    case AttemptError::Kind::other:
        // other falls through to the generic message below.
        break;
    }
    QString text = QStringLiteral("下载失败: ") + error.text;
    // The read_timeouts text "Too many socket timeouts: 5" and the deadline text both contain
    // "timeout" and get the time-out hint.
    if (lower.contains(QLatin1String("memory")))
        text += QStringLiteral(" (内存不足)");
    else if (lower.contains(QLatin1String("timeout")))
        text += QStringLiteral(" (超时)");
    return text;
}

void FirmwareDownloader::cancel()
{
    // Reaches a running checked_get() through cancel_ and also interrupts a retry wait.
    cancel_.cancel();
}

void FirmwareDownloader::reset_cancel()
{
    cancel_.reset();
}

void FirmwareDownloader::report_status(const QString& text)
{
    flasher_log().info("{}", text);
    // The callback is copied under the lock and run after the lock is released, so a callback that
    // calls set_status_callback() or another locked member does not deadlock.
    std::function<void(const QString&)> callback;
    {
        std::lock_guard<std::mutex> g(mutex_);
        callback = status_callback_;
    }
    if (callback)
        guarded_callback([&] { callback(text); });
}

void FirmwareDownloader::report_progress(int percent)
{
    flasher_log().info("Firmware download progress: {}%", percent);
    std::function<void(int)> callback;
    {
        std::lock_guard<std::mutex> g(mutex_);
        callback = progress_callback_;
    }
    // A missing progress callback is logged as a warning, unlike a missing status callback.
    if (callback)
        guarded_callback([&] { callback(percent); });
    else
        flasher_log().warning("No download progress callback set");
}

void FirmwareDownloader::store(const DownloadedImage& image)
{
    std::lock_guard<std::mutex> g(mutex_);
    image_ = image;
}

std::optional<QByteArray> FirmwareDownloader::get_firmware_data() const
{
    std::lock_guard<std::mutex> g(mutex_);
    if (!image_)
        return std::nullopt;
    // Returns the bytes by value, so the caller keeps them after the lock is released and after a
    // later download replaces the image.
    return image_->data;
}

bool FirmwareDownloader::is_firmware_available() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return image_.has_value();
}

FirmwareInfo FirmwareDownloader::get_firmware_info() const
{
    std::lock_guard<std::mutex> g(mutex_);
    FirmwareInfo info;
    if (!image_)
        return info;
    // size_mb is in MiB, so 524288 bytes gives 0.5. path is a fixed label rather than a file, and
    // memory_mode is always true for a held image.
    const qint64 size = image_->data.size();
    info.exists = true;
    info.size = size;
    info.path = QStringLiteral("内存中");
    info.size_mb = static_cast<double>(size) / 1024.0 / 1024.0;
    info.memory_mode = true;
    return info;
}

std::optional<DownloadedImage> FirmwareDownloader::last_download() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return image_;
}

ImageCheck FirmwareDownloader::check_firmware() const
{
    // Takes a snapshot through last_download(), so the checks run without holding mutex_;
    // check_firmware_image() applies its default 4 MiB cap.
    const std::optional<DownloadedImage> image = last_download();
    if (!image)
        return { false, QStringLiteral("没有已下载的固件") };
    return check_firmware_image(*image);
}

} // namespace kvt
