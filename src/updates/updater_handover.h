// The hand-over to the updater program Kandrel.exe: make sure it is beside the executable
// (fetching it from the update server when it is missing), verify it, start it and quit.
// Runs on the GUI thread; the download is the checked GET on a worker thread (HttpGet) behind a
// window-modal progress dialog, so no network wait blocks the thread. Where the updater cannot run or be
// verified (every platform but Windows) nothing is downloaded and the failure box explains why.
#pragma once

#include "http_get.h"
#include "update_server_config.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kvt {

/// What the hand-over needs from the platform. Tests replace it whole.
struct HandoverPlatform
{
    /// Why the updater cannot be used here, or none where it can.
    std::function<std::optional<QString>()> unsupported_reason;
    /// Why `path` must not be started (a bad or missing code signature), or none.
    std::function<std::optional<QString>(const QString& path)> verify;
    /// Starts `program` as a separate process without arguments in `folder`; false on failure.
    std::function<bool(const QString& program, const QString& folder)> start_detached;
    /// Tells the application to quit.
    std::function<void()> quit;
    /// Sends the desktop's web browser to `url`.
    std::function<void(const QUrl& url)> open_url;
};

/// Windows: Authenticode (WinVerifyTrust) and QProcess; elsewhere: unsupported.
HandoverPlatform native_handover_platform();

struct HandoverSetup
{
    static constexpr const char* kUpdaterName = "Kandrel.exe";
    /// Largest updater file accepted.
    static constexpr qint64 kMaxUpdaterBytes = 64 * 1024 * 1024;
    /// Waits of the download, in seconds: until the headers are in, the longest silence in the
    /// body, and the whole download.
    double connect_timeout_s = 15.0;
    double read_timeout_s = 30.0;
    double download_deadline_s = 900.0;

    /// The executable's folder (never the working folder): the updater lives there.
    QString program_folder;
    UpdateServerConfig server;
    HandoverPlatform platform = native_handover_platform();
    /// True while a firmware flash runs: the quit is refused then (unset: never).
    std::function<bool()> flash_running;
    /// Right before the quit: ends a running recording as a disconnect does.
    std::function<void()> prepare_quit;
};

class UpdaterHandover : public QObject
{
    Q_OBJECT

public:
    /// Boxes and the progress dialog belong to `window`. Deletes itself after finished().
    UpdaterHandover(QWidget* window, HandoverSetup setup);
    ~UpdaterHandover() override;

    /// Runs the steps; the outcome comes through finished().
    void start();

    QString updater_path() const;

    /// The download's progress dialog while it is shown, else null.
    QProgressDialog* progress_dialog() const { return progress_; }

signals:
    /// True when the updater was started and the quit requested.
    void finished(bool started);

private:
    void download();
    void handle_progress(qint64 received, qint64 total);
    void handle_download_finished(const HttpGetResult& result);
    void download_failed(const QString& error);
    void launch();
    void start_failed(const QString& error);
    void offer_installer_page(
        const QString& title, const QString& text, const QString& error, bool critical_icon);
    void end(bool started);
    void drop_reply();

    QPointer<QWidget> window_;
    HandoverSetup setup_;
    QPointer<HttpGet> request_;
    QPointer<QProgressDialog> progress_;
    bool downloaded_ = false; // the updater was fetched by this hand-over
    bool ended_ = false;
};

/// Starts a hand-over for `window` and gives it back (it deletes itself when done).
UpdaterHandover* start_updater_handover(QWidget* window, const HandoverSetup& setup);

} // namespace kvt
