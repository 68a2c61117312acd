#include "http_get.h"

#include "download_request.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace kvt {

namespace {

    HttpGetResult failure(const QString& text, int status = 0)
    {
        HttpGetResult r;
        r.status = status;
        r.error = text;
        return r;
    }

} // namespace

HttpGet::HttpGet(const QUrl& url, int timeout_ms, qint64 max_bytes, QObject* parent)
    : QObject(parent), url_(url), timeout_ms_(timeout_ms), max_bytes_(max_bytes),
      manager_(new QNetworkAccessManager(this))
{
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] {
        finish(
            failure(QStringLiteral("请求 %1 超时 (%2 ms)").arg(url_.toString()).arg(timeout_ms_)));
    });
}

HttpGet::~HttpGet()
{
    abort();
}

void HttpGet::start()
{
    reply_ = manager_->get(download_request(url_));
    connect(reply_, &QNetworkReply::readyRead, this, &HttpGet::handle_ready_read);
    connect(reply_, &QNetworkReply::finished, this, &HttpGet::handle_reply_finished);
    timeout_.start(timeout_ms_);
}

void HttpGet::abort()
{
    done_ = true;
    timeout_.stop();
    if (reply_) {
        QNetworkReply* reply = reply_;
        reply_ = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

void HttpGet::finish(const HttpGetResult& result)
{
    if (done_)
        return;
    abort();
    emit finished(result);
}

void HttpGet::handle_ready_read()
{
    if (!reply_ || done_)
        return;
    body_ += reply_->readAll();
    if (body_.size() > max_bytes_)
        finish(failure(QStringLiteral("服务器应答过长 (超过 %1 字节)").arg(max_bytes_)));
}

void HttpGet::handle_reply_finished()
{
    if (!reply_ || done_)
        return;
    body_ += reply_->readAll();
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply_->error() != QNetworkReply::NoError) {
        QString text = reply_->errorString();
        if (status >= 400)
            text = QStringLiteral("HTTP %1: %2").arg(status).arg(text);
        finish(failure(text, status));
        return;
    }
    if (status < 200 || status >= 300) {
        finish(failure(QStringLiteral("HTTP %1").arg(status), status));
        return;
    }
    if (body_.size() > max_bytes_) {
        finish(failure(QStringLiteral("服务器应答过长 (超过 %1 字节)").arg(max_bytes_), status));
        return;
    }
    HttpGetResult r;
    r.ok = true;
    r.status = status;
    r.body = body_;
    finish(r);
}

} // namespace kvt
