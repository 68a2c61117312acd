// One question to the update server: GET /fw_version, the checked GET on a worker thread of its
// own, so no network wait ever blocks the thread that makes it (the GUI thread); finished()
// comes on that thread. Ends exactly once with finished(), unless aborted first.
#pragma once

#include "firmware_version.h"
#include "update_server_config.h"

#include <QObject>

namespace kvt {

class HttpGet;

class FirmwareVersionQuery : public QObject
{
    Q_OBJECT

public:
    /// An answer longer than this is no version answer.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

    FirmwareVersionQuery(const UpdateServerConfig& config, int timeout_ms, QObject* parent);

    /// Sends the request; the outcome comes through finished().
    void start();
    /// Drops the request; finished() is not emitted any more.
    void abort();

signals:
    /// The answer's version, or the failure's text (connection, status, size, JSON).
    void finished(const kvt::FirmwareVersionAnswer& answer);

private:
    HttpGet* request_; // child: aborted when this goes
};

} // namespace kvt

Q_DECLARE_METATYPE(kvt::FirmwareVersionAnswer)
