// One checked GET (checked_get) for a window: it runs on a worker thread of its own, so no
// network wait blocks the thread that made it (the GUI thread), and its progress and outcome
// come back as signals of this object on that thread. Ends exactly once with finished(),
// unless aborted first.
#pragma once

#include "checked_get.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <memory>
#include <thread>

namespace kvt {

struct HttpGetResult
{
    bool ok = false; ///< taken: a 2xx status with the whole body
    int status = 0;
    QByteArray body; ///< empty when the body went to a file
    QString error; ///< why it failed; empty when ok
    GetResult get; ///< everything the checked GET said
};

class HttpGet : public QObject
{
    Q_OBJECT

public:
    /// A text answer with one time-out for the whole request; a body longer than `max_bytes`
    /// fails it.
    HttpGet(const QUrl& url, int timeout_ms, qint64 max_bytes, QObject* parent);
    /// Any checked GET.
    HttpGet(const GetRequest& request, QObject* parent);
    /// Aborts a GET still running.
    ~HttpGet() override;

    void start();
    /// Drops the request at once; finished() is not emitted any more. A file it was writing is
    /// removed before this returns.
    void abort();

    const QUrl& url() const { return request_.url; }

signals:
    /// Body bytes so far, and the announced length (-1 when none).
    void progress(qint64 received, qint64 total);
    void finished(const kvt::HttpGetResult& result);

private:
    void deliver(const GetResult& result);

    GetRequest request_;
    int timeout_ms_ = 0; // when set, the time-outs share one text
    DownloadCancel cancel_;
    std::thread worker_;
    bool done_ = false;
};

} // namespace kvt

Q_DECLARE_METATYPE(kvt::HttpGetResult)
