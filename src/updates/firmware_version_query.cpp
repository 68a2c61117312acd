#include "firmware_version_query.h"

#include "kvt_log.h"
#include "kvt_loggers.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace kvt {

namespace {

    FirmwareVersionAnswer failure(const QString& text)
    {
        FirmwareVersionAnswer a;
        a.error = text;
        return a;
    }

} // namespace

FirmwareVersionQuery::FirmwareVersionQuery(
    const UpdateServerConfig& config, int timeout_ms, QObject* parent)
    : QObject(parent), config_(config), timeout_ms_(timeout_ms),
      manager_(new QNetworkAccessManager(this))
{
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] {
        finish(failure(QStringLiteral("请求 %1 超时 (%2 ms)")
                           .arg(config_.firmware_version_url().toString())
                           .arg(timeout_ms_)));
    });
}

FirmwareVersionQuery::~FirmwareVersionQuery()
{
    abort();
}

void FirmwareVersionQuery::start()
{
    QNetworkRequest request(config_.firmware_version_url());
    // Qt would otherwise ask for gzip and unpack it behind the length check.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    updates_log().info("查询服务器固件版本: {}", config_.firmware_version_url().toString());
    reply_ = manager_->get(request);
    connect(reply_, &QNetworkReply::readyRead, this, &FirmwareVersionQuery::handle_ready_read);
    connect(reply_, &QNetworkReply::finished, this, &FirmwareVersionQuery::handle_reply_finished);
    timeout_.start(timeout_ms_);
}

void FirmwareVersionQuery::abort()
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

void FirmwareVersionQuery::finish(const FirmwareVersionAnswer& answer)
{
    if (done_)
        return;
    abort(); // sets done_ and lets go of the reply
    emit finished(answer);
}

void FirmwareVersionQuery::handle_ready_read()
{
    if (!reply_ || done_)
        return;
    body_ += reply_->readAll();
    if (body_.size() > kMaxAnswerBytes)
        finish(failure(QStringLiteral("服务器应答过长 (超过 %1 字节)").arg(kMaxAnswerBytes)));
}

void FirmwareVersionQuery::handle_reply_finished()
{
    if (!reply_ || done_)
        return;
    body_ += reply_->readAll();
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply_->error() != QNetworkReply::NoError) {
        QString text = reply_->errorString();
        if (status >= 400)
            text = QStringLiteral("HTTP %1: %2").arg(status).arg(text);
        finish(failure(text));
        return;
    }
    if (status < 200 || status >= 300) {
        finish(failure(QStringLiteral("HTTP %1").arg(status)));
        return;
    }
    if (body_.size() > kMaxAnswerBytes) {
        finish(failure(QStringLiteral("服务器应答过长 (超过 %1 字节)").arg(kMaxAnswerBytes)));
        return;
    }
    finish(parse_firmware_version_answer(body_));
}

} // namespace kvt
