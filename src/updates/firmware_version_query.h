// One question to the update server: GET /fw_version, asynchronously on the thread that makes
// it (the GUI thread), so no network wait ever blocks that thread. Ends exactly once with
// finished(), unless aborted first.
#pragma once

#include "firmware_version.h"
#include "update_server_config.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

namespace kvt {

class FirmwareVersionQuery : public QObject
{
    Q_OBJECT

public:
    /// An answer longer than this is no version answer.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

    FirmwareVersionQuery(const UpdateServerConfig& config, int timeout_ms, QObject* parent);
    ~FirmwareVersionQuery() override;

    /// Sends the request; the outcome comes through finished().
    void start();
    /// Drops the request; finished() is not emitted any more.
    void abort();

signals:
    /// The answer's version, or the failure's text (connection, status, size, JSON).
    void finished(const kvt::FirmwareVersionAnswer& answer);

private:
    void finish(const FirmwareVersionAnswer& answer);
    void handle_ready_read();
    void handle_reply_finished();

    UpdateServerConfig config_;
    int timeout_ms_;
    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> reply_;
    QTimer timeout_;
    QByteArray body_;
    bool done_ = false;
};

} // namespace kvt

Q_DECLARE_METATYPE(kvt::FirmwareVersionAnswer)
