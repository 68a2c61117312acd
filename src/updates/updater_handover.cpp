/*
 * Carries out the hand-over to the updater: start() refuses while a flash runs or where the
 * platform cannot use the updater, downloads the updater when it is missing beside the executable,
 * and launch() verifies it, starts it detached and asks the application to quit. Every path ends
 * in end(), which emits finished() once and schedules the object's deletion. Failures go through
 * download_failed() or start_failed(), which both offer the installer page. The download's HttpGet
 * and progress dialog are held by QPointer and torn down before end(), so no late signal reaches a
 * handler.
 */
#include "updater_handover.h"

#include "kvt_log.h"
#include "kvt_loggers.h"
#include "prompts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProgressDialog>
#include <QWidget>

#include <algorithm>
#include <exception>

namespace kvt {

// Defined with the Windows signature check in updater_verify.cpp; declared here instead of in a
// header.
std::optional<QString> verify_updater_signature(const QString& path); // updater_verify.cpp

HandoverPlatform native_handover_platform()
{
    HandoverPlatform p;
#ifdef Q_OS_WIN
    // No reason on Windows: start() goes on to the download or the launch.
    p.unsupported_reason = []() -> std::optional<QString> { return std::nullopt; };
    p.verify = [](const QString& path) { return verify_updater_signature(path); };
#else
    // Elsewhere start() stops at this reason, so no download is ever begun.
    p.unsupported_reason = []() -> std::optional<QString> {
        return QStringLiteral("更新程序 Kandrel.exe 是 Windows 程序，无法在本系统上运行，"
                              "本系统也无法核验它的代码签名，因此不会自动下载和启动更新程序。"
                              "请前往官网下载新版本。");
    };
    // Verification fails on every call here, so launch() cannot start a file even if it is
    // reached.
    p.verify = [](const QString&) -> std::optional<QString> {
        return QStringLiteral("本系统无法核验更新程序的代码签名");
    };
#endif
    // No arguments; the working folder passed is the updater's own folder (see launch()).
    p.start_detached = [](const QString& program, const QString& folder) {
        return QProcess::startDetached(program, QStringList(), folder);
    };
    p.quit = [] { QCoreApplication::quit(); };
    p.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return p;
}

UpdaterHandover::UpdaterHandover(QWidget* window, HandoverSetup setup)
    : QObject(window), window_(window), setup_(std::move(setup))
{
    // A default lets start() and launch() call flash_running without a null check.
    if (!setup_.flash_running)
        setup_.flash_running = [] { return false; };
}

UpdaterHandover::~UpdaterHandover()
{
    // Aborts a download still in flight; the dialog is owned here while progress_ holds it.
    drop_reply();
    if (progress_)
        delete progress_.data();
}

QString UpdaterHandover::updater_path() const
{
    // Never the working folder: an empty folder means the executable's own.
    const QString folder = setup_.program_folder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                           : setup_.program_folder;
    // The folder is made absolute before the updater's name is joined, so the logged, checked and
    // launched path is a full one.
    return QDir(QFileInfo(folder).absoluteFilePath())
        .absoluteFilePath(QString::fromLatin1(HandoverSetup::kUpdaterName));
}

void UpdaterHandover::start()
{
    const QString path = updater_path();
    updates_log().info("Looking for updater at: {}", path);
    // Checked before any dialog or download, and again in launch() because a download can take
    // minutes.
    if (setup_.flash_running()) {
        updates_log().warning("Update refused: a firmware flash is running");
        kvt::warning(window_, QStringLiteral("无法更新"),
            QStringLiteral("固件烧录正在进行中，请等待烧录结束后再更新上位机。"));
        end(false);
        return;
    }
    if (const std::optional<QString> why = setup_.platform.unsupported_reason()) {
        start_failed(*why);
        return;
    }
    // An updater already present is launched with downloaded_ false, so a failed verify leaves it
    // on disk.
    if (!QFileInfo::exists(path)) {
        updates_log().info("Kandrel.exe not found, downloading...");
        download();
        return;
    }
    launch();
}

void UpdaterHandover::download()
{
    progress_ = new QProgressDialog(
        QStringLiteral("正在下载更新程序..."), QStringLiteral("取消"), 0, 100, window_);
    progress_->setWindowTitle(QStringLiteral("下载更新程序"));
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setAutoClose(true);
    progress_->setAutoReset(true);
    progress_->setMinimumDuration(0);
    progress_->setValue(0);
    // Cancel goes to download_failed(), whose drop_reply() aborts the request.
    connect(progress_, &QProgressDialog::canceled, this,
        [this] { download_failed(QStringLiteral("用户取消下载")); });
    progress_->show();

    // Into a temporary file that takes the updater's name only once the reply is checked.
    GetRequest request;
    request.url = setup_.server.updater_url();
    request.body = GetRequest::Body::binary;
    request.max_bytes = HandoverSetup::kMaxUpdaterBytes;
    request.refuse_empty = true;
    request.connect_timeout_s = setup_.connect_timeout_s;
    request.read_timeout_s = setup_.read_timeout_s;
    // Seconds to milliseconds: 900.0 gives a 900000 ms deadline for the whole download.
    request.deadline = QDeadlineTimer(static_cast<qint64>(setup_.download_deadline_s * 1000.0));
    request.save_path = updater_path();
    request.chunk_bytes = 0; // progress after each block that comes
    request_ = new HttpGet(request, this);
    connect(request_, &HttpGet::progress, this, &UpdaterHandover::handle_progress);
    connect(request_, &HttpGet::finished, this, &UpdaterHandover::handle_download_finished);
    request_->start();
}

void UpdaterHandover::handle_progress(qint64 received, qint64 total)
{
    // An unknown total (zero or less) leaves the bar where it is; the min keeps it at 100 at most,
    // e.g. 30 MiB of 60 MiB gives 50.
    if (total > 0 && progress_)
        progress_->setValue(static_cast<int>(std::min<qint64>(100, received * 100 / total)));
}

void UpdaterHandover::handle_download_finished(const HttpGetResult& result)
{
    // The request has finished: it is disconnected and scheduled for deletion before the outcome
    // is handled.
    drop_reply();
    // The message is the most specific reason found: HTTP status first, then the refusals, then a
    // body shorter than Content-Length (600 of 1000 bytes names both numbers); otherwise
    // result.error stands.
    if (!result.ok) {
        using Refusal = GetResult::Refusal;
        const GetResult& get = result.get;
        QString error = result.error;
        if (get.failure == GetResult::Failure::http_status)
            error = QStringLiteral("服务器返回HTTP状态 %1，不是成功应答").arg(get.head.status);
        else if (get.refusal == Refusal::page || get.refusal == Refusal::text)
            error = QStringLiteral("服务器返回的是网页或文本，不是更新程序");
        else if (get.refusal == Refusal::over_cap)
            error = QStringLiteral("更新程序大于 %1 字节，不是有效的文件")
                        .arg(HandoverSetup::kMaxUpdaterBytes);
        else if (get.refusal == Refusal::empty)
            error = QStringLiteral("更新程序为空");
        else if (get.head.content_length && get.received < *get.head.content_length)
            error = QStringLiteral("更新程序不完整：只收到 %1 字节，应为 %2 字节")
                        .arg(get.received)
                        .arg(*get.head.content_length);
        download_failed(error);
        return;
    }
    // Marks the file as this hand-over's own, so launch() removes it if verification fails.
    downloaded_ = true;
    if (progress_) {
        // A modal progress dialog processes events inside setValue(): never delete it in place.
        QProgressDialog* p = progress_;
        progress_ = nullptr;
        // Disconnected first, so the dialog's canceled signal can no longer reach
        // download_failed() after a success.
        disconnect(p, nullptr, this, nullptr);
        p->setValue(100);
        p->close();
        p->deleteLater();
    }
    updates_log().info("Kandrel.exe downloaded successfully");
    launch();
}

void UpdaterHandover::download_failed(const QString& error)
{
    drop_reply(); // a temporary file is gone once this returns
    if (progress_) {
        QProgressDialog* p = progress_;
        progress_ = nullptr;
        disconnect(p, nullptr, this, nullptr);
        p->close();
        p->deleteLater();
    }
    updates_log().error("Download failed: {}", error);
    // A warning icon for a failed download; start_failed() uses the critical one.
    offer_installer_page(
        QStringLiteral("下载失败"), QStringLiteral("自动下载更新程序失败"), error, false);
    end(false);
}

void UpdaterHandover::launch()
{
    const QString path = updater_path();
    // Each failure below is thrown and handled by the single catch, which reports it through
    // start_failed().
    try {
        if (!QFileInfo::exists(path))
            throw std::runtime_error(
                (QStringLiteral("更新程序不存在: ") + path).toUtf8().toStdString());
        if (const std::optional<QString> bad = setup_.platform.verify(path)) {
            // A file this hand-over fetched is not left for a later start.
            if (downloaded_)
                QFile::remove(path);
            throw std::runtime_error(
                (QStringLiteral("更新程序校验失败: ") + *bad).toUtf8().toStdString());
        }
        // Checked again right before the quit, after the verification: a flash may have begun
        // during the download. This refusal ends without the installer box.
        if (setup_.flash_running()) {
            kvt::warning(window_, QStringLiteral("无法更新"),
                QStringLiteral("固件烧录正在进行中，请等待烧录结束后再更新上位机。"));
            end(false);
            return;
        }
        updates_log().info("Starting update process and closing current application");
        // Runs before the updater is started, so a recording has ended before the new process
        // exists.
        if (setup_.prepare_quit)
            setup_.prepare_quit();
        // The updater runs in its own folder, not the working folder.
        const QString folder = QFileInfo(path).absolutePath();
        if (!setup_.platform.start_detached(path, folder))
            throw std::runtime_error(
                (QStringLiteral("无法启动更新程序: ") + path).toUtf8().toStdString());
        updates_log().info("Update process started: {}", path);
        updates_log().info("Closing current application for update");
        setup_.platform.quit();
        end(true);
    } catch (const std::exception& e) {
        start_failed(QString::fromUtf8(e.what()));
    }
}

void UpdaterHandover::start_failed(const QString& error)
{
    updates_log().error("Failed to start update process: {}", error);
    offer_installer_page(
        QStringLiteral("更新失败"), QStringLiteral("启动更新程序失败"), error, true);
    end(false);
}

void UpdaterHandover::offer_installer_page(
    const QString& title, const QString& text, const QString& error, bool critical_icon)
{
    // An Ok button and an Open button relabelled to go to the site, Open being the default.
    StandardBoxRequest r;
    r.parent = window_;
    r.icon = critical_icon ? QMessageBox::Critical : QMessageBox::Warning;
    r.title = title;
    r.text = text;
    r.informative_text =
        QStringLiteral("错误信息: ") + error + QStringLiteral("\n\n前往官网进行下载");
    r.buttons = QMessageBox::Ok | QMessageBox::Open;
    r.default_button = QMessageBox::Open;
    r.button_texts = { { QMessageBox::Open, QStringLiteral("前往官网") } };
    // Only the Open button leads to the installer page; Ok or closing the box does nothing more.
    if (prompts().standard_box(r) == QMessageBox::Open)
        setup_.platform.open_url(setup_.server.installer_page_url());
}

void UpdaterHandover::end(bool started)
{
    // Guards against a second end(), so finished() is emitted once and deleteLater() is scheduled
    // once.
    if (ended_)
        return;
    ended_ = true;
    emit finished(started);
    // deleteLater, not delete: end() is reached from inside this object's own handlers.
    deleteLater();
}

void UpdaterHandover::drop_reply()
{
    // QPointer becomes null if the request was already destroyed.
    if (request_) {
        HttpGet* request = request_;
        request_ = nullptr;
        // Disconnected before abort(), so an abort's finished signal cannot re-enter
        // handle_download_finished().
        disconnect(request, nullptr, this, nullptr);
        request->abort();
        request->deleteLater();
    }
}

UpdaterHandover* start_updater_handover(QWidget* window, const HandoverSetup& setup)
{
    // Parented to the window; start() may already have ended and scheduled deletion, so the
    // pointer stays valid only until the event loop runs.
    auto* h = new UpdaterHandover(window, setup);
    h->start();
    return h;
}

} // namespace kvt
