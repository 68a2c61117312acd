#include "firmware_downloader.h"

#include "download_request.h"
#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace kvt {

namespace {

    int to_ms(double seconds)
    {
        return std::max(1, static_cast<int>(seconds * 1000.0 + 0.5));
    }

    QString seconds_text(double seconds)
    {
        return QString::number(seconds);
    }

    // Calls a report callback on the calling thread (the flasher's run thread); its errors stay
    // here.
    void call_guarded(const std::function<void()>& fn)
    {
        try {
            fn();
        } catch (const std::exception& e) {
            flasher_log().error("download callback failed: {}", e.what());
        } catch (...) {
            flasher_log().error("download callback failed");
        }
    }

    // Qt's text for a failed lookup does not say what failed; the classification looks for it.
    QString network_reason(QNetworkReply* reply)
    {
        QString text = reply->errorString();
        if (reply->error() == QNetworkReply::HostNotFoundError)
            text += QStringLiteral(" (name resolution failed)");
        return text;
    }

} // namespace

// One GET of the image, driven by the calling thread's local event loop.
class FirmwareDownloader::Attempt
{
public:
    Attempt(FirmwareDownloader& owner, AttemptError& error) : owner_(owner), error_(error) { }

    AttemptEnd run()
    {
        QNetworkAccessManager manager;
        QNetworkRequest request = download_request(QUrl(owner_.firmware_url));
        request.setRawHeader("User-Agent", "PD-Varkel-Controller/1.0");

        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        reply_ = reply.get();
        connect_timer_.setSingleShot(true);
        read_timer_.setSingleShot(true);
        QObject::connect(&connect_timer_, &QTimer::timeout,
            [this] { guarded([this] { on_connect_timeout(); }); });
        QObject::connect(
            &read_timer_, &QTimer::timeout, [this] { guarded([this] { on_read_timeout(); }); });
        deadline_timer_.setSingleShot(true);
        deadline_timer_.setTimerType(Qt::PreciseTimer); // a coarse one may fire early
        QObject::connect(
            &deadline_timer_, &QTimer::timeout, [this] { guarded([this] { on_deadline(); }); });
        QObject::connect(reply_, &QNetworkReply::redirected, [this](const QUrl&) {
            connect_timer_.start(to_ms(owner_.timings_.connect_timeout_s));
        });
        QObject::connect(
            reply_, &QNetworkReply::metaDataChanged, [this] { guarded([this] { on_headers(); }); });
        QObject::connect(
            reply_, &QNetworkReply::readyRead, [this] { guarded([this] { on_ready_read(); }); });
        QObject::connect(
            reply_, &QNetworkReply::finished, [this] { guarded([this] { on_finished(); }); });
        connect_timer_.start(to_ms(owner_.timings_.connect_timeout_s));
        deadline_timer_.start(static_cast<int>(std::clamp<qint64>(
            owner_.deadline_.remainingTime(), 1, std::numeric_limits<int>::max())));

        owner_.exec_cancellable(loop_);

        QObject::disconnect(reply_, nullptr, nullptr, nullptr);
        if (reply_->isRunning())
            reply_->abort();
        reply_ = nullptr;
        return result_;
    }

private:
    // No exception may cross the event loop: one in a handler ends the attempt with its text.
    template <typename F> void guarded(F&& f)
    {
        if (done_)
            return;
        try {
            f();
        } catch (const std::bad_alloc&) {
            owner_.report_status(QStringLiteral("下载失败：内存不足"));
            fail(AttemptError::Kind::other, QStringLiteral("Out of memory while reading"));
        } catch (const std::exception& e) {
            fail(AttemptError::Kind::other, QString::fromUtf8(e.what()));
        }
    }

    void finish(AttemptEnd end)
    {
        done_ = true;
        result_ = end;
        connect_timer_.stop();
        read_timer_.stop();
        deadline_timer_.stop();
        loop_.quit();
    }

    void fail(AttemptError::Kind kind, const QString& text, int code = 0)
    {
        error_.kind = kind;
        error_.text = text;
        error_.code = code;
        finish(AttemptEnd::failed);
    }

    int status_code() const
    {
        return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    void fail_http(int code)
    {
        const QString reason =
            reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        owner_.report_status(
            QStringLiteral("连接失败: %1 %2 Error: %3 for url: %4")
                .arg(code)
                .arg(code >= 500 ? QStringLiteral("Server") : QStringLiteral("Client"))
                .arg(reason, reply_->url().toString()));
        fail(AttemptError::Kind::http, reason, code);
    }

    void on_connect_timeout()
    {
        const QString text = QStringLiteral("Connection to %1 timed out after %2 s")
                                 .arg(QUrl(owner_.firmware_url).host(),
                                     seconds_text(owner_.timings_.connect_timeout_s));
        owner_.report_status(QStringLiteral("连接失败: ") + text);
        fail(AttemptError::Kind::network, text);
    }

    void on_headers()
    {
        if (headers_seen_)
            return;
        const int code = status_code();
        // A redirect that Qt follows brings its own headers later.
        if (code >= 300 && code < 400 && reply_->hasRawHeader("Location"))
            return;
        headers_seen_ = true;
        connect_timer_.stop();
        if (code >= 400) {
            fail_http(code);
            return;
        }
        image_.http_status = code;
        image_.content_type = reply_->header(QNetworkRequest::ContentTypeHeader).toString();
        // We asked for identity: anything else (gzip bytes) is not the image.
        const QByteArray encoding = reply_->rawHeader("Content-Encoding").trimmed().toLower();
        if (!encoding.isEmpty() && encoding != "identity") {
            refuse(QStringLiteral("the reply is sent with Content-Encoding %1, not identity")
                       .arg(QString::fromLatin1(encoding)));
            return;
        }
        // Qt joins repeated headers with ", ": differing lengths leave the body's end unknown.
        if (reply_->hasRawHeader("Content-Length")) {
            const QList<QByteArray> values = reply_->rawHeader("Content-Length").split(',');
            bool ok = true;
            const qint64 first = values.front().trimmed().toLongLong(&ok);
            for (const QByteArray& value : values) {
                bool parsed = false;
                if (value.trimmed().toLongLong(&parsed) != first || !parsed)
                    ok = false;
            }
            if (!ok || first < 0) {
                refuse(QStringLiteral("the reply has conflicting or invalid Content-Length "
                                      "headers (%1)")
                           .arg(QString::fromLatin1(reply_->rawHeader("Content-Length"))));
                return;
            }
            image_.content_length = first;
        }
        if (image_.content_length && *image_.content_length > kMaxFirmwareImageBytes) {
            refuse(QStringLiteral("the reply announces %1 bytes, more than the %2-byte cap")
                       .arg(*image_.content_length)
                       .arg(kMaxFirmwareImageBytes));
            return;
        }
        size_ = image_.content_length.value_or(0);
        if (size_ == 0)
            owner_.report_status(QStringLiteral("开始下载固件（未知大小）..."));
        else
            owner_.report_status(QStringLiteral("固件文件大小: %1 MB")
                                     .arg(QString::number(size_ / 1024.0 / 1024.0, 'f', 2)));
        owner_.report_status(QStringLiteral("正在下载到内存缓存..."));
        read_timer_.start(to_ms(owner_.timings_.read_timeout_s));
    }

    void on_ready_read()
    {
        if (!headers_seen_)
            on_headers();
        if (done_)
            return;
        read_timer_.start(to_ms(owner_.timings_.read_timeout_s));
        while (!done_ && reply_->bytesAvailable() >= kChunkBytes)
            take_chunk(reply_->read(kChunkBytes));
    }

    void on_read_timeout()
    {
        ++timeout_count_;
        if (timeout_count_ >= kMaxReadTimeouts) {
            owner_.report_status(QStringLiteral("网络超时次数过多，将重新尝试下载"));
            fail(AttemptError::Kind::other,
                QStringLiteral("Too many socket timeouts: %1").arg(timeout_count_));
            return;
        }
        owner_.report_status(QStringLiteral("网络超时（第%1次），继续下载...").arg(timeout_count_));
        read_timer_.start(to_ms(owner_.timings_.read_timeout_s));
    }

    void on_deadline()
    {
        refuse(QStringLiteral("download timeout: not finished within %1 s")
                   .arg(seconds_text(owner_.timings_.download_deadline_s)));
    }

    /// A reply that is not an image we take: the attempt fails with the reason.
    void refuse(const QString& reason)
    {
        owner_.report_status(QStringLiteral("下载出错: ") + reason);
        fail(AttemptError::Kind::other, reason);
    }

    void on_finished()
    {
        const QNetworkReply::NetworkError err = reply_->error();
        if (!headers_seen_) {
            const int code = status_code();
            if (code >= 400) {
                fail_http(code);
                return;
            }
            if (err != QNetworkReply::NoError) {
                const QString text = network_reason(reply_);
                owner_.report_status(QStringLiteral("连接失败: ") + text);
                fail(AttemptError::Kind::network, text);
                return;
            }
            on_headers();
            if (done_)
                return;
        }
        // A connection closed before the announced length ends the body here, as a short one;
        // the image checks refuse it.
        const bool short_body = err == QNetworkReply::RemoteHostClosedError && image_.content_length
            && received_ + reply_->bytesAvailable() < *image_.content_length;
        if (err != QNetworkReply::NoError && !short_body) {
            const QString text = network_reason(reply_);
            owner_.report_status(QStringLiteral("下载出错: ") + text);
            fail(AttemptError::Kind::network, text);
            return;
        }
        while (!done_ && reply_->bytesAvailable() > 0)
            take_chunk(reply_->read(kChunkBytes));
        if (!done_)
            body_ended();
    }

    void take_chunk(const QByteArray& chunk)
    {
        try {
            image_.data.append(chunk);
        } catch (const std::bad_alloc&) {
            owner_.report_status(QStringLiteral("下载失败：内存不足"));
            finish(AttemptEnd::out_of_memory);
            return;
        }
        received_ += chunk.size();
        timeout_count_ = 0;
        if (size_ > 0) {
            const int progress = static_cast<int>(received_ * 100 / size_);
            if (owner_.last_progress_ != progress) {
                owner_.last_progress_ = progress;
                owner_.report_progress(progress);
            }
            if (received_ % 204800 == 0)
                owner_.report_status(QStringLiteral("下载进度: %1%").arg(progress));
        } else if (received_ % 512000 == 0) {
            owner_.report_status(QStringLiteral("已下载: %1 KB").arg(received_ / 1024));
        }
        // Whatever the server says, no firmware is this large: stop holding more of it.
        if (received_ > kMaxFirmwareImageBytes) {
            image_.cut_at_cap = true;
            refuse(QStringLiteral("the body passed the %1-byte cap").arg(kMaxFirmwareImageBytes));
        }
    }

    void body_ended()
    {
        owner_.store(image_);
        owner_.report_status(QStringLiteral("固件下载完成（保存在内存中）"));
        finish(AttemptEnd::success);
    }

    FirmwareDownloader& owner_;
    AttemptError& error_;
    QEventLoop loop_;
    QTimer connect_timer_;
    QTimer read_timer_;
    QTimer deadline_timer_;
    QNetworkReply* reply_ = nullptr;
    DownloadedImage image_;
    qint64 size_ = 0;
    qint64 received_ = 0;
    int timeout_count_ = 0;
    bool headers_seen_ = false;
    bool done_ = false;
    AttemptEnd result_ = AttemptEnd::failed;
};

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
        deadline_.setRemainingTime(to_ms(timings_.download_deadline_s));
        for (int attempt = 1; attempt <= max_retries; ++attempt) {
            if (attempt > 1)
                report_status(QStringLiteral("第%1次尝试下载固件...").arg(attempt));
            if (cancelled()) {
                flasher_log().info("Download cancelled");
                return false;
            }
            AttemptError error;
            const AttemptEnd end = run_attempt(force_download, error);
            if (end == AttemptEnd::success)
                return true;
            if (cancelled()) {
                flasher_log().info("Download cancelled");
                return false;
            }
            if (end == AttemptEnd::out_of_memory)
                continue;
            report_status(classify(error));
            if (attempt < max_retries && !deadline_.hasExpired()) {
                report_status(QStringLiteral("下载失败，3秒后重试..."));
                pause(timings_.retry_wait_s);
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
    if (is_firmware_available() && !force_download) {
        report_status(QStringLiteral("固件已在内存中，跳过下载"));
        return AttemptEnd::success;
    }
    report_status(QStringLiteral("开始下载固件..."));
    Attempt attempt(*this, error);
    return attempt.run();
}

QString FirmwareDownloader::classify(const AttemptError& error)
{
    const QString lower = error.text.toLower();
    switch (error.kind) {
    case AttemptError::Kind::http: {
        QString text = QStringLiteral("HTTP错误: %1 - %2").arg(error.code).arg(error.text);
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
        break;
    }
    QString text = QStringLiteral("下载失败: ") + error.text;
    if (lower.contains(QLatin1String("memory")))
        text += QStringLiteral(" (内存不足)");
    else if (lower.contains(QLatin1String("timeout")))
        text += QStringLiteral(" (超时)");
    return text;
}

void FirmwareDownloader::pause(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(to_ms(seconds), &loop, &QEventLoop::quit);
    exec_cancellable(loop);
}

void FirmwareDownloader::exec_cancellable(QEventLoop& loop)
{
    {
        std::lock_guard<std::mutex> g(cancel_mutex_);
        if (cancelled_)
            return;
        active_loop_ = &loop;
    }
    loop.exec();
    std::lock_guard<std::mutex> g(cancel_mutex_);
    active_loop_ = nullptr;
}

void FirmwareDownloader::cancel()
{
    std::lock_guard<std::mutex> g(cancel_mutex_);
    cancelled_ = true;
    // The loop cannot go while the lock is held; the call runs on its own thread.
    if (active_loop_)
        QMetaObject::invokeMethod(active_loop_, &QEventLoop::quit, Qt::QueuedConnection);
}

void FirmwareDownloader::reset_cancel()
{
    std::lock_guard<std::mutex> g(cancel_mutex_);
    cancelled_ = false;
}

bool FirmwareDownloader::cancelled() const
{
    std::lock_guard<std::mutex> g(cancel_mutex_);
    return cancelled_;
}

void FirmwareDownloader::report_status(const QString& text)
{
    flasher_log().info("{}", text);
    std::function<void(const QString&)> callback;
    {
        std::lock_guard<std::mutex> g(mutex_);
        callback = status_callback_;
    }
    if (callback)
        call_guarded([&] { callback(text); });
}

void FirmwareDownloader::report_progress(int percent)
{
    flasher_log().info("Firmware download progress: {}%", percent);
    std::function<void(int)> callback;
    {
        std::lock_guard<std::mutex> g(mutex_);
        callback = progress_callback_;
    }
    if (callback)
        call_guarded([&] { callback(percent); });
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
    const std::optional<DownloadedImage> image = last_download();
    if (!image)
        return { false, QStringLiteral("没有已下载的固件") };
    return check_firmware_image(*image);
}

} // namespace kvt
