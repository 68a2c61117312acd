// The program's own version check against the update server's /version, driven from the GUI
// thread; each request is the checked GET on a worker thread (HttpGet), so no wait blocks it.
// The start-up check probes reachability first (the version address, then the public sites of
// UpdateServerConfig, one after another) and only logs; the updates dialog's check reports
// every outcome. Ends once with finished().
#pragma once

#include "http_get.h"
#include "update_server_config.h"

#include <QObject>
#include <QPointer>
#include <QString>

namespace kvt {

/// Waits of the program's version checks, in milliseconds. Defaults are the documented
/// values; tests shrink them.
struct AppVersionTimings
{
    int startup_delay_ms = 10000; ///< auto_version_check_timer
    int probe_timeout_ms = 5000; ///< each reachability probe
    int version_timeout_ms = 10000; ///< the /version request
};

struct AppVersionOutcome
{
    enum class Kind { newer, up_to_date, no_network, failed };
    Kind kind = Kind::failed;
    QString current; ///< without its leading "v"
    QString latest; ///< the server's text, unchanged
    QString error; ///< the failure's text (failed)
};

class AppVersionCheck : public QObject
{
    Q_OBJECT

public:
    /// `current` is the program's version (its leading "v" is removed for the comparison);
    /// `probe` runs the reachability probe first; `missing_text` is the failure for a missing
    /// or empty "version".
    AppVersionCheck(const UpdateServerConfig& server, const AppVersionTimings& timings,
        const QString& current, bool probe, const QString& missing_text, QObject* parent);

    void start();

signals:
    void finished(const kvt::AppVersionOutcome& outcome);

private:
    void probe_next();
    void fetch_version();
    void handle_version(const HttpGetResult& result);
    void finish(AppVersionOutcome outcome);

    UpdateServerConfig server_;
    AppVersionTimings timings_;
    QString current_;
    bool probe_;
    QString missing_text_;
    QStringList probe_urls_;
    int probe_index_ = 0;
    QPointer<HttpGet> request_;
    bool done_ = false;
};

} // namespace kvt

Q_DECLARE_METATYPE(kvt::AppVersionOutcome)
