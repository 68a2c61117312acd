/*
 * Runs one version check per click through a fixed chain: clear the tester's three version fields
 * and send the version command, then poll until the main window's tick has filled all three, then
 * ask the server under a guard timer, compare the two versions, and end in one of three question
 * boxes whose Yes calls the confirmed callback. The checking flag and the busy box last from the
 * start of a check to each of its ends, and every end path calls end_check before it shows its
 * box. Server outcomes are matched by a token, so only the current query's answer or time-out
 * takes effect.
 */
#include "firmware_version_check.h"

#include "firmware_version_query.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "kvt_protocol.h"
#include "prompts.h"

#include <QProgressDialog>
#include <QStringList>
#include <QTimer>

#include <exception>

namespace kvt {

namespace {

    // Each empty QString in the list becomes a blank line in the box text.
    QString lines(std::initializer_list<QString> parts)
    {
        return QStringList(parts).join(QLatin1Char('\n'));
    }

} // namespace

FirmwareVersionCheck::FirmwareVersionCheck(QWidget* window, UpdatesHost* host,
    const UpdateServerConfig& server, const UpdatesTimings& timings)
    : QObject(window), window_(window), host_(host), server_(server), timings_(timings),
      device_timeout_timer_(new QTimer(this)), device_poll_timer_(new QTimer(this))
{
    // Registering the type lets FirmwareVersionAnswer be carried by queued signal connections.
    qRegisterMetaType<FirmwareVersionAnswer>();
    // The time-out fires once per check, while the poll timer repeats until it is stopped; both
    // timers are children of this object and go with it.
    device_timeout_timer_->setSingleShot(true);
    connect(device_timeout_timer_, &QTimer::timeout, this,
        &FirmwareVersionCheck::_handle_device_version_timeout);
    connect(device_poll_timer_, &QTimer::timeout, this,
        &FirmwareVersionCheck::_poll_device_version_for_update);
}

FirmwareVersionCheck::~FirmwareVersionCheck()
{
    // Any running query is aborted first; the busy box is parented to the window rather than to
    // this object, so it is deleted here instead of being left to the window.
    drop_server_query();
    if (busy_box_)
        delete busy_box_.data();
}

void FirmwareVersionCheck::confirm()
{
    // With no callback set, a Yes does nothing beyond closing the box.
    if (confirmed_)
        confirmed_();
}

void FirmwareVersionCheck::check_firmware_version_before_update()
{
    // A missing host or handle, and a handle without a protocol object, skip the check and go
    // straight to the force-update question; these paths never set the checking flag.
    const std::shared_ptr<DeviceHandle> handle = host_ ? host_->api_handle() : nullptr;
    if (!handle) {
        show_force_update_dialog(QStringLiteral("设备未连接"));
        return;
    }
    KVTProtocol* protocol = handle->kvt_protocol();
    if (!protocol) {
        show_force_update_dialog(QStringLiteral("KVT协议不可用"));
        return;
    }
    // A second click while a check runs is logged and dropped, and the running check's timers and
    // box stay as they are.
    if (checking_) {
        updates_log().warning("固件版本检查正在进行中，忽略本次点击");
        return;
    }
    checking_ = true;
    show_busy_box();
    try {
        // The three fields are cleared before the command is sent, so the poll cannot mistake an
        // earlier reply for this one.
        protocol->software_version.clear();
        protocol->hardware_version.clear();
        protocol->bootloader_version.clear();
        updates_log().info("查询设备固件版本");
        protocol->check_version_cmd();
        // Both timers start only after the command is sent; if sending throws, the catch stops
        // them and ends the check before showing the force-update box.
        device_timeout_timer_->start(timings_.device_version_timeout_ms);
        device_poll_timer_->start(timings_.device_version_poll_ms);
    } catch (const std::exception& e) {
        stop_timers();
        end_check();
        show_force_update_dialog(
            QStringLiteral("查询设备版本失败: ") + QString::fromUtf8(e.what()));
    }
}

void FirmwareVersionCheck::_poll_device_version_for_update()
{
    try {
        const std::shared_ptr<DeviceHandle> handle = host_ ? host_->api_handle() : nullptr;
        KVTProtocol* protocol = handle ? handle->kvt_protocol() : nullptr;
        // All three fields must be filled, but only the software version decides the check: until
        // it is printable ASCII the poll keeps running, and a reply that never qualifies ends at
        // the device time-out.
        if (!protocol || protocol->software_version.isEmpty()
            || protocol->hardware_version.isEmpty() || protocol->bootloader_version.isEmpty())
            return;
        const QString version = protocol->software_version.trimmed();
        if (!_is_valid_firmware_version(version))
            return; // a fallback word: the time-out decides
        device_poll_timer_->stop();
        device_timeout_timer_->stop();
        updates_log().info("设备固件版本: {}", version);
        _check_server_firmware_version(version);
    } catch (const std::exception& e) {
        // An exception only skips this tick; the poll timer keeps running.
        updates_log().error("轮询设备版本失败: {}", e.what());
    }
}

void FirmwareVersionCheck::_handle_device_version_timeout()
{
    device_poll_timer_->stop();
    updates_log().warning("设备版本查询超时");
    end_check();
    show_force_update_dialog(QStringLiteral("设备版本查询超时"));
}

void FirmwareVersionCheck::_check_server_firmware_version(const QString& device_version)
{
    // Any earlier query and guard are dropped first, and the token goes up by one for each server
    // check, so an answer from a dropped query no longer matches active_token_ and is discarded.
    drop_server_query();
    const std::uint64_t token = ++last_token_;
    active_token_ = token;

    // Each check gets a fresh single-shot guard that captures its token, so a guard left over from
    // an earlier check cannot end this one.
    server_guard_ = new QTimer(this);
    server_guard_->setSingleShot(true);
    connect(
        server_guard_, &QTimer::timeout, this, [this, token] { _handle_server_timeout(token); });
    server_guard_->start(timings_.server_guard_ms);

    // The query gets its own request time-out, separate from the guard; the lambda carries the
    // device version along to the outcome.
    server_query_ = new FirmwareVersionQuery(server_, timings_.server_request_timeout_ms, this);
    connect(server_query_, &FirmwareVersionQuery::finished, this,
        [this, token, device_version](const FirmwareVersionAnswer& answer) {
            handle_server_outcome(token, device_version, answer);
        });
    server_query_->start();
}

void FirmwareVersionCheck::handle_server_outcome(
    std::uint64_t token, const QString& device_version, const FirmwareVersionAnswer& answer)
{
    // Each check awaits its own answer once: one that comes after the guard gave up (or after
    // a newer check began) would show a second box for the same click.
    if (token != active_token_) {
        updates_log().warning("丢弃过期的服务器版本结果 (检查 #{})", token);
        return;
    }
    // Clearing the token before acting turns a second outcome or a later guard time-out for this
    // check into a no-op.
    active_token_ = 0;
    if (server_guard_)
        server_guard_->stop();
    // deleteLater defers the query's deletion, so it is not destroyed while this handler may still
    // be running inside its finished signal.
    drop_server_query();
    if (answer.ok)
        _compare_firmware_versions(device_version, answer.version);
    else
        _handle_server_version_error(answer.error);
}

void FirmwareVersionCheck::_handle_server_timeout(std::uint64_t token)
{
    // A guard from a check that has already ended or been replaced does nothing.
    if (token != active_token_)
        return;
    active_token_ = 0;
    drop_server_query();
    updates_log().warning("获取服务器版本超时");
    end_check();
    show_force_update_dialog(QStringLiteral("获取服务器版本超时，是否强制更新？"));
}

void FirmwareVersionCheck::_compare_firmware_versions(
    const QString& device_version, const QJsonValue& server_version)
{
    end_check();
    const QString server_text = firmware_version_text(server_version);
    updates_log().info("设备固件版本: {}, 服务器固件版本: {}", device_version, server_text);
    // Non-text server values count as newer, so they always lead to the update-available box.
    if (_is_firmware_version_newer(server_version, device_version))
        show_firmware_update_available_dialog(device_version, server_text);
    else
        show_firmware_already_latest_dialog(device_version, server_text);
}

void FirmwareVersionCheck::_handle_server_version_error(const QString& error)
{
    updates_log().error("获取服务器版本失败: {}", error);
    end_check();
    show_force_update_dialog(QStringLiteral("获取服务器版本失败: ") + error);
}

bool FirmwareVersionCheck::_is_valid_firmware_version(const QString& version)
{
    return is_valid_firmware_version(version);
}

bool FirmwareVersionCheck::_is_firmware_version_newer(
    const QJsonValue& new_version, const QString& current)
{
    return is_firmware_version_newer(new_version, current);
}

void FirmwareVersionCheck::show_firmware_update_available_dialog(
    const QString& device, const QString& server)
{
    const QString text = lines({ QStringLiteral("发现新的固件更新！"), QString(),
        QStringLiteral("当前设备版本: ") + device, QStringLiteral("最新服务器版本: ") + server,
        QString(), QStringLiteral("是否立即更新固件？"), QString(), QStringLiteral("注意："),
        QStringLiteral("• 固件更新过程中请勿断开设备连接"),
        QStringLiteral("• 更新过程大约需要2-5分钟"), QStringLiteral("• 更新期间设备将重启多次") });
    // The default button differs by box: Yes when a newer version exists, No for the same-version
    // and force questions, so pressing Enter starts flashing only when an update is due.
    if (ask_yes_no(window_, QStringLiteral("发现固件更新"), text, QMessageBox::Yes))
        confirm();
    else
        updates_log().info("用户取消固件更新");
}

void FirmwareVersionCheck::show_firmware_already_latest_dialog(
    const QString& device, const QString& server)
{
    const QString text = lines({ QStringLiteral("设备固件已是最新版本！"), QString(),
        QStringLiteral("当前设备版本: ") + device, QStringLiteral("服务器版本: ") + server,
        QString(), QStringLiteral("是否强制重新刷写固件？"), QString(),
        QStringLiteral("注意：强制更新将重新刷写相同版本的固件") });
    if (ask_yes_no(window_, QStringLiteral("已是最新固件"), text, QMessageBox::No))
        confirm();
    else
        updates_log().info("用户取消强制刷写");
}

void FirmwareVersionCheck::show_force_update_dialog(const QString& reason)
{
    const QString text =
        lines({ reason, QString(), QStringLiteral("无法检查固件版本，是否强制更新？"), QString(),
            QStringLiteral("注意："), QStringLiteral("• 强制更新将直接开始固件刷写流程"),
            QStringLiteral("• 固件更新过程中请勿断开设备连接"),
            QStringLiteral("• 更新过程大约需要2-5分钟") });
    if (ask_yes_no(window_, QStringLiteral("无法检查版本"), text, QMessageBox::No))
        confirm();
    else
        updates_log().info("用户取消强制更新");
}

void FirmwareVersionCheck::show_busy_box()
{
    // Any earlier box is closed first, so at most one busy box exists.
    close_busy_box();
    // A 0..0 range shows a busy indicator instead of a percentage; auto close and auto reset are
    // off, so the box stays until close_busy_box.
    auto* box = new QProgressDialog(
        QStringLiteral("正在检查设备和服务器版本..."), QStringLiteral("取消"), 0, 0, window_);
    box->setWindowTitle(QStringLiteral("版本检查"));
    box->setWindowModality(Qt::WindowModal);
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAutoClose(false);
    box->setAutoReset(false);
    busy_box_ = box;
    box->show();
}

void FirmwareVersionCheck::close_busy_box()
{
    if (busy_box_) {
        busy_box_->close();
        // The box is closed at once but deleted later, and the QPointer is cleared so later calls
        // see no box.
        busy_box_->deleteLater();
        busy_box_ = nullptr;
    }
}

void FirmwareVersionCheck::end_check()
{
    close_busy_box();
    checking_ = false;
}

void FirmwareVersionCheck::stop_timers()
{
    // Stopping the timers leaves the checking flag and the busy box untouched; callers that end
    // the check call end_check themselves.
    device_timeout_timer_->stop();
    device_poll_timer_->stop();
    if (server_guard_)
        server_guard_->stop();
}

void FirmwareVersionCheck::drop_server_query()
{
    if (server_query_) {
        server_query_->abort();
        server_query_->deleteLater();
        server_query_ = nullptr;
    }
    if (server_guard_) {
        server_guard_->stop();
        server_guard_->deleteLater();
        server_guard_ = nullptr;
    }
}

} // namespace kvt
