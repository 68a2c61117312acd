// Connect, disconnect, the realtime bridge and the link-loss road.
#include "bootloader_api.h"
#include "device_dialogs.h"
#include "device_discovery.h"
#include "device_panels.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "mainwindow_ui.h"
#include "pd_varkel.h"
#include "rnl_custom.h"
#include "rnl_mainwindow.h"
#include "rnl_thread.h"
#include "serial_port.h"
#include "widget_helpers.h"

#include <QTimer>

#include <algorithm>

namespace {

using kvt::mainwindow_log;

// One port found by the search: the text shown for it (its description with a mode suffix) and
// whether it came from the bootloader search, since the chooser is given only port and text.
struct DeviceEntry
{
    QString port;
    QString text;
    bool bootloader;
};

} // namespace

// A connect still between its settle steps counts like a handle and goes through
// disconnect_device, which cancels it; with neither, only stopMyTimer runs, which also stops the
// recording's and battery simulation's timers.
void RNLMainwindow::end_work_for_exit()
{
    if (api || pending_connect_)
        disconnect_device();
    else
        stopMyTimer();
}

void RNLMainwindow::on_btnConnect_clicked()
{
    // A connect still settling counts as connected: the button ends it.
    if (api || pending_connect_)
        disconnect_device();
    else
        connect_device();
}

// Lists normal and bootloader ports, then picks one: none found means the saved port in normal
// mode, one found is taken (a bootloader one after a question), several go to the chooser. Any
// exception while searching or choosing shows the error box and opens nothing.
void RNLMainwindow::connect_device()
{
    QString port;
    bool bootloader = false;
    try {
        const std::vector<kvt::DevicePair> normal = kvt::find_all_devices();
        const std::vector<kvt::DevicePair> boot = kvt::find_bootloader_devices();
        std::vector<DeviceEntry> entries;
        for (const auto& [p, description] : normal)
            entries.push_back({ p, description + QStringLiteral(" (正常模式)"), false });
        for (const auto& [p, description] : boot)
            entries.push_back({ p, description + QStringLiteral(" (Bootloader模式)"), true });

        // bootloader stays false here, so the saved port is always tried as a normal tester.
        if (entries.empty()) {
            port = setting.comport(); // empty: the handle searches by itself
        } else if (entries.size() == 1) {
            port = entries.front().port;
            bootloader = entries.front().bootloader;
            mainwindow_log().info("Found one device: {} ({})", port, entries.front().text);
            if (bootloader) {
                const QString text = QStringLiteral("检测到设备处于Bootloader模式：") + port
                    + QStringLiteral("\n\n这通常意味着设备需要进行固件升级。\n"
                                     "是否要连接此设备进行固件更新？");
                // Declining returns before any port is opened, so there is nothing to roll back.
                if (!CustomMessageBox::question(this, tr("检测到Bootloader设备"), text)) {
                    mainwindow_log().info("用户取消连接Bootloader设备");
                    return;
                }
            }
        } else {
            std::vector<kvt::DevicePair> pairs;
            for (const DeviceEntry& e : entries)
                pairs.emplace_back(e.port, e.text);
            DeviceSelectionDialog chooser(this, pairs);
            chooser.exec();
            const std::optional<QString> chosen = chooser.get_selected_device();
            // The choice counts only when the dialog was accepted and a device is selected; a
            // missing one ends quietly with a log line.
            if (chooser.result() != QDialog::Accepted || !chosen) {
                mainwindow_log().info("用户取消设备选择");
                return;
            }
            port = *chosen;
            // The chooser gives back only the port, so the mode is found by matching it against
            // the bootloader list; a port listed in both would be taken as bootloader.
            bootloader = std::any_of(boot.begin(), boot.end(),
                [&](const kvt::DevicePair& d) { return d.first == port; });
            mainwindow_log().info("用户选择设备: {} ({})", port,
                bootloader ? QStringLiteral("Bootloader模式") : QStringLiteral("正常模式"));
        }
    } catch (const std::exception& e) {
        show_connect_error(e);
        return;
    }
    if (bootloader)
        connect_bootloader(port);
    else
        connect_normal(port);
}

// The bootloader handle becomes api at once, with no pending connect, no settle steps and no
// timers started; the thread object is handed null rather than this handle.
void RNLMainwindow::connect_bootloader(const QString& port)
{
    try {
        mainwindow_log().info("Connecting to bootloader device on {}", port);
        api = kvt::BootloaderAPI::open_port(port);
        rnl_thread->set_api(nullptr);
        open_state_ui();
        ui->labelConnectState->setText(tr("Bootloader模式"));
        ui->frameOutputSetting->setEnabled(true);
        emit_connection_state(kvt::ConnectionState::bootloader);
    } catch (const std::exception& e) {
        mainwindow_log().error("Failed to connect to bootloader device: {}", e.what());
        // rollback_connect closes and drops api if open_port had set it, and shows the label
        // disconnected before the error box appears.
        rollback_connect();
        show_connect_error(e);
        return;
    }
    // Shown only after the try has succeeded and outside it, so an exception from the box cannot
    // roll the connection back.
    CustomMessageBox::message(this, tr("Bootloader设备已连接"),
        QStringLiteral("设备已连接（Bootloader模式）：") + port
            + QStringLiteral("\n\n现在可以进行固件更新操作。\n"
                             "请点击菜单中的'固件更新'选项。"));
}

// Only opening the port happens here; the start command and the UI steps run from two single-shot
// timers, 50 ms and then 100 ms later, each carrying this connect's serial.
void RNLMainwindow::connect_normal(const QString& port)
{
    std::shared_ptr<kvt::PDVarkel> handle;
    try {
        handle = std::make_shared<kvt::PDVarkel>(port, setting.baudrate(), true);
    } catch (const std::exception& e) {
        // A failed open has touched neither api, the thread nor the timers, so no rollback is
        // needed.
        mainwindow_log().error("Failed to connect: {}", e.what());
        show_connect_error(e);
        return;
    }
    // The tester settles after the open and after the start command; the GUI thread runs on
    // meanwhile, and a disconnect or a close in between ends the connect (the serial check).
    pending_connect_ = handle;
    // Example: the first connect gets serial 1; a button click before 50 ms makes
    // cancel_pending_connect raise the counter to 2, and the queued step for serial 1 returns at
    // its check.
    const std::uint64_t serial = ++connect_serial_;
    QTimer::singleShot(
        kConnectOpenSettleMs, this, [this, serial] { connect_normal_start(serial); });
}

// Hands the handle to api and the thread before the start command, so from here a cancel finds the
// handle equal to api and leaves its close to disconnect_device.
void RNLMainwindow::connect_normal_start(std::uint64_t serial)
{
    // A stale serial means a cancel or a newer connect; a null pending handle means the connect
    // was ended another way. Either way the step does nothing.
    if (serial != connect_serial_ || !pending_connect_)
        return;
    const std::shared_ptr<kvt::PDVarkel> handle = pending_connect_;
    try {
        api = handle;
        rnl_thread->set_api(handle);
        last_output_command_.reset(); // unknown until this connection sends one
        // A fresh connection books time from its first sample; only a reconnect after a loss sets
        // this.
        rebase_energy_ = false;
        mainwindow_log().info("Starting KVT protocol communication");
        handle->kvt_start_protocol();
    } catch (const std::exception& e) {
        fail_pending_connect(e);
        return;
    }
    QTimer::singleShot(
        kConnectStartSettleMs, this, [this, serial] { connect_normal_finish(serial); });
}

// Taking the handle out of pending_connect_ first makes the connect complete: from now on the
// button disconnects through api, and a cancel no longer touches it.
void RNLMainwindow::connect_normal_finish(std::uint64_t serial)
{
    if (serial != connect_serial_ || !pending_connect_)
        return;
    const std::shared_ptr<kvt::PDVarkel> handle = std::move(pending_connect_);
    pending_connect_.reset();
    try {
        // Callbacks first, then the green label, refreshes started with fresh timing, the output
        // state taken, the chart cleared, and only then are listeners told connected.
        setup_kvt_callbacks(handle);
        open_state_ui();
        startMyTimer();
        update_state();
        clear_buffer();
        emit_connection_state(kvt::ConnectionState::connected);
    } catch (const std::exception& e) {
        mainwindow_log().error("Failed to connect: {}", e.what());
        rollback_connect();
        show_connect_error(e);
    }
}

// Raising the serial makes any step still queued for this connect return. The handle is closed
// here only when api does not hold it; otherwise drop_handle in rollback_connect closes it, so it
// is closed once.
void RNLMainwindow::fail_pending_connect(const std::exception& e)
{
    mainwindow_log().error("Failed to connect: {}", e.what());
    const std::shared_ptr<kvt::PDVarkel> handle = std::move(pending_connect_);
    pending_connect_.reset();
    ++connect_serial_;
    if (handle != api) {
        try {
            handle->close();
        } catch (const std::exception& close_error) {
            mainwindow_log().warning("Rolling back the connect: {}", close_error.what());
        }
    }
    rollback_connect();
    show_connect_error(e);
}

// Runs first in disconnect_device. When the handle is already api, only the pending state and
// serial change; the close is left to the caller.
void RNLMainwindow::cancel_pending_connect()
{
    if (!pending_connect_)
        return;
    ++connect_serial_; // no step of this connect runs any more
    const std::shared_ptr<kvt::PDVarkel> handle = std::move(pending_connect_);
    pending_connect_.reset();
    mainwindow_log().info("Connect ended before it was complete");
    if (handle == api)
        return; // taken already: whoever ends the connect closes `api`
    try {
        handle->close();
    } catch (const std::exception& e) {
        mainwindow_log().warning("Closing the unfinished connect's port failed: {}", e.what());
    }
}

// The thread loses the handle before api is closed; a throwing stopMyTimer is logged so the
// remaining steps still run.
void RNLMainwindow::rollback_connect()
{
    try {
        stopMyTimer();
    } catch (const std::exception& e) {
        mainwindow_log().warning("Rolling back the connect: {}", e.what());
    }
    rnl_thread->set_api(nullptr);
    drop_handle("Rolling back the connect");
    close_state_ui();
    emit_connection_state(kvt::ConnectionState::disconnected);
}

// A denied open is recognised by its dynamic type and named by port; on Linux it adds a group hint
// when the node's group is known, otherwise the administrator hint. Other errors keep their text,
// with two English phrases replaced when not in English mode.
QString RNLMainwindow::connect_error_text(const std::exception& error) const
{
    if (const auto* denied = dynamic_cast<const kvt::PortAccessDenied*>(&error)) {
        QString text = tr("没有权限打开串口 %1。").arg(denied->port());
#ifdef Q_OS_LINUX
        if (!denied->group().isEmpty())
            text += QLatin1Char('\n')
                + tr("该设备属于用户组 %1，请把当前用户加入该组：\n"
                     "sudo usermod -aG %1 $USER\n"
                     "然后注销并重新登录。")
                      .arg(denied->group());
        else
            text += QLatin1Char('\n')
                + tr("该设备没有向任何用户组开放读写，请让管理员为当前用户开放该设备的读写权限。");
#endif
        return text;
    }
    QString text = QString::fromUtf8(error.what());
    if (!ctx.ENGLISH) {
        text.replace(QStringLiteral("Cannot find KVT"), QStringLiteral("未找到设备"));
        text.replace(QStringLiteral("Target"), QStringLiteral("目标设备"));
    }
    return text;
}

void RNLMainwindow::show_connect_error(const std::exception& error)
{
    CustomMessageBox::message(this, tr("未找到KVT"), connect_error_text(error));
}

// api is moved out before the close, so the window already reads as disconnected while the port
// closes, and the protocol callbacks are cleared first so the closing handle no longer calls into
// the window.
void RNLMainwindow::disconnect_device()
{
    // Every step runs even when one before it failed: a disconnect always ends disconnected.
    auto step = [](const char* what, const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            mainwindow_log().warning("断开连接时出现异常: {} ({})", e.what(), what);
        }
    };
    cancel_pending_connect();
    step("timers", [this] { stopMyTimer(); });
    step("label", [this] { close_state_ui(); });
    step("thread", [this] { rnl_thread->set_api(nullptr); });
    const std::shared_ptr<kvt::DeviceHandle> old = std::move(api);
    api.reset();
    if (old) {
        detach_callbacks(old);
        step("close", [&old] { old->close(); });
    }
    step("title", [this] { show_disconnected_title(); });
    emit_connection_state(kvt::ConnectionState::disconnected);
}

void RNLMainwindow::close_state_ui()
{
    show_disconnected_label();
    show_zero_readouts();
}

void RNLMainwindow::show_disconnected_label()
{
    ui->labelConnectState->setText(ctx.ENGLISH ? tr("dis Connect") : tr("未连接"));
    kvt::set_color(ui->labelConnectState, std::optional<kvt::PaletteColor>());
}

void RNLMainwindow::open_state_ui()
{
    ui->labelConnectState->setText(ctx.ENGLISH ? tr("Connect") : tr("已连接"));
    kvt::set_color(ui->labelConnectState, setting.get_color(QStringLiteral("general_green")));
}

// On a loss api is reset without close or detach, unlike disconnect_device, and only the refreshes
// stop, not stopMyTimer, so the recording and battery timers keep running.
void RNLMainwindow::handle_connection_change(bool connected)
{
    mainwindow_log().info(
        "Connection status changed: {}", connected ? "connected" : "disconnected");
    if (!connected) {
        // Lost: no stale values under a connected label while the reconnection runs. A pending
        // stable wait still calls back (the battery simulation then runs without a tester).
        api.reset();
        stop_refreshes();
        // The recording still runs: only the view shows the tester gone.
        show_disconnected_label();
        show_zero_readouts();
        emit_connection_state(kvt::ConnectionState::lost);
        return;
    }
    // Reconnected by the thread: take its new handle and show live values again.
    api = rnl_thread->api;
    last_output_command_.reset();
    rebase_energy_ = true;
    open_state_ui();
    start_refreshes();
    emit_connection_state(kvt::ConnectionState::connected);
}

// Unlike a loss, this runs stopMyTimer and shows the disconnected title; api is reset without a
// close here either.
void RNLMainwindow::handle_reconnect_failed()
{
    mainwindow_log().warning("Reconnection failed; the tester is disconnected");
    api.reset();
    stopMyTimer();
    show_disconnected_label();
    show_disconnected_title();
    emit_connection_state(kvt::ConnectionState::disconnected);
}

// A handle without a protocol object gets no callbacks; a registration failure is logged, not
// rethrown, so a connect in progress still completes, only without samples.
void RNLMainwindow::setup_kvt_callbacks(std::shared_ptr<kvt::DeviceHandle> handle)
{
    kvt::KVTProtocol* protocol = handle ? handle->kvt_protocol() : nullptr;
    if (!protocol) {
        mainwindow_log().warning(
            "The device handle has no protocol object; no callbacks registered");
        return;
    }
    try {
        // The panels register the full-data and extended-data bridges first; the realtime
        // bridge runs first inside each frame so the frame's temperatures find its row.
        panels_->register_callbacks(
            handle,
            [this, protocol](int vout, int vrect, int isence, int mode) {
                // frame_time is read from the protocol at each frame's callback and becomes the
                // sample's timestamp.
                _kvt_realtime_data_callback(vout, vrect, isence, mode, protocol->frame_time());
            },
            [this](const kvt::FullData& d) { emit full_kvt_data_signal(d); },
            [this](const kvt::KVTExtendedData& e) { emit extended_data_signal(e); });
        mainwindow_log().info("KVT protocol callbacks registered");
    } catch (const std::exception& e) {
        mainwindow_log().error("Registering the protocol callbacks failed: {}", e.what());
    }
}

// Used by rollback_connect; does nothing when there is no handle, and api ends null even when the
// close throws.
void RNLMainwindow::drop_handle(const char* failure_text)
{
    if (!api)
        return;
    detach_callbacks(api);
    try {
        api->close();
    } catch (const std::exception& e) {
        mainwindow_log().warning("{}: {}", failure_text, e.what());
    }
    api.reset();
}

// Empty functions replace all three callbacks; a handle without a protocol object is left as it
// is.
void RNLMainwindow::detach_callbacks(const std::shared_ptr<kvt::DeviceHandle>& handle)
{
    if (kvt::KVTProtocol* protocol = handle ? handle->kvt_protocol() : nullptr) {
        protocol->set_realtime_data_callback({});
        protocol->set_full_data_callback({});
        protocol->set_extended_data_callback({});
    }
}

// Example: vout 12345 and isence 1500 give 12.345 V and 1.5 A; vrect and mode are dropped, and the
// output flag is always passed as true. Pipeline exceptions are logged here and not passed on to
// the protocol.
void RNLMainwindow::_kvt_realtime_data_callback(int vout, int, int isence, int, double frame_time)
{
    const std::uint64_t n = ++realtime_count_;
    const double volt = vout / 1000.0;
    const double curr = isence / 1000.0;
    if (kvt::log::is_counted_call(n, 50, 5))
        mainwindow_log().info("Realtime data #{}: V={} A={}", n, QString::number(volt, 'f', 3),
            QString::number(curr, 'f', 3));
    try {
        state_callback(volt, curr, frame_time, true);
    } catch (const std::exception& e) {
        mainwindow_log().error("Realtime data callback error: {}", e.what());
    }
}
