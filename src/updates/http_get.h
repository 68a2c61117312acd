// One GET with a time-out, asynchronously on the thread that makes it (the GUI thread): no
// network wait blocks that thread. Ends exactly once with finished(), unless aborted first.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace kvt {

struct HttpGetResult
{
    bool ok = false; ///< a 2xx status with the whole body
    int status = 0;
    QByteArray body;
    QString error; ///< why it failed; empty when ok
};

class HttpGet : public QObject
{
    Q_OBJECT

public:
    /// A body longer than `max_bytes` fails the request.
    HttpGet(const QUrl& url, int timeout_ms, qint64 max_bytes, QObject* parent);
    ~HttpGet() override;

    void start();
    /// Drops the request; finished() is not emitted any more.
    void abort();

    const QUrl& url() const { return url_; }

signals:
    void finished(const kvt::HttpGetResult& result);

private:
    void finish(const HttpGetResult& result);
    void handle_ready_read();
    void handle_reply_finished();

    QUrl url_;
    int timeout_ms_;
    qint64 max_bytes_;
    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> reply_;
    QTimer timeout_;
    QByteArray body_;
    bool done_ = false;
};

} // namespace kvt
