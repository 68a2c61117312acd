/*
 * Hands the tester's serial port between the main window and a firmware update, reaching the
 * window only through UpdatesHost. hand_over() chains its steps through timers of this object:
 * take_from_window, then _ensure_data_reading_stopped, then read_chosen_sn on the GuiWorker, then
 * _cleanup_all_connections, then the caller's continuation. Each link re-checks that the
 * reservation still holds the loan. Between two images, rebuild_connection closes the old handle
 * and reopens a normal-mode PDVarkel after a wait, and it puts the old handle back when the new
 * one cannot open. Most step failures are logged and the sequence goes on.
 */
#include "port_handover.h"

#include "bootloader_api.h"
#include "device_discovery.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "pd_varkel.h"
#include "port_enumerator.h"

#include <QTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace kvt {

namespace {

    /// Runs one step; a failure is logged with its text and the caller goes on.
    template <typename F> void step(const char* what, F&& f)
    {
        // Only std::exception is caught here; any other exception propagates to the caller.
        try {
            f();
        } catch (const std::exception& e) {
            updates_log().warning("{}失败: {}", what, e.what());
        }
    }

    // Names the handle's concrete type for the log; a type other than the two tested gets the
    // unknown label.
    const char* kind_of(const DeviceHandle* h)
    {
        if (!h)
            return "无";
        if (dynamic_cast<const BootloaderAPI*>(h))
            return "BootloaderAPI";
        if (dynamic_cast<const PDVarkel*>(h))
            return "PDVarkel";
        return "未知";
    }

} // namespace

PortHandover::PortHandover(UpdatesHost* host, const UpdatesTimings& timings,
    TesterReservation& reservation, QObject* parent)
    : QObject(parent), host_(host), timings_(timings), reservation_(reservation)
{ }

PortHandover::~PortHandover()
{
    *sn_give_up_ = true;
    sn_reader_.join();
}

SnReadTimings sn_read_timings(const UpdatesTimings& timings)
{
    SnReadTimings t;
    // Millisecond settings become seconds: for example, 1500 ms gives 1.5.
    t.timeout_s = timings.sn_timeout_ms / 1000.0;
    t.resend_s = timings.sn_resend_ms / 1000.0;
    return t;
}

bool drop_waiting_bytes(const SerialPortPtr& port, const char* where)
{
    if (!port || !port->is_open())
        return false;
    // An open port gives true even when nothing was waiting; only a closed or absent port gives
    // false, and then it is never read.
    if (const qint64 dropped = read_waiting(*port); dropped > 0)
        updates_log().info("已丢弃{}中的 {} 字节", where, dropped);
    return true;
}

quint64 PortHandover::hand_over(TesterReservation::User user, ThenWithLoan then)
{
    // A refused loan is 0, which is also the value returned; the window is left untouched then.
    const quint64 loan = reservation_.take(user);
    if (!loan)
        return 0;
    // This runs at once, before any timer, so the window's timers and poll stop before the first
    // wait begins.
    take_from_window();
    // A close of the window meanwhile, or a new start, gives the loan back and drops the steps
    // after it. The handle stays open, quiet, until the tester has said its serial number.
    _ensure_data_reading_stopped([this, loan, then = std::move(then)] {
        // The waits let the event loop run, and a close or a new start in between gives back the
        // loan; each link checks it again for that reason.
        if (!reservation_.holds(loan))
            return;
        read_chosen_sn([this, loan, then] {
            if (!reservation_.holds(loan))
                return;
            _cleanup_all_connections([this, loan, then] {
                if (reservation_.holds(loan) && then)
                    then(loan);
            });
        });
    });
    return loan;
}

void PortHandover::read_chosen_sn(Then then)
{
    // Only a recorded tester on a PDVarkel handle with an open port is read; a BootloaderAPI
    // handle, or no handle at all, runs `then` at once.
    auto* varkel = dynamic_cast<PDVarkel*>(api().get());
    const SerialPortPtr port = varkel ? varkel->_ser() : nullptr;
    if (!chosen_ || !port || !port->is_open()) {
        if (then)
            then();
        return;
    }
    // GuiWorker::start refuses while the last thread is unjoined, so this join must come before
    // the start.
    sn_reader_.join(); // an earlier read has reported already
    const SnReadTimings timings = sn_read_timings(timings_);
    const std::shared_ptr<std::atomic<bool>> give_up = sn_give_up_;
    const QString name = chosen_->port.port;
    const bool started = sn_reader_.start(
        [this, port, timings, give_up, name, then](const GuiWorker::Report& report) {
            const std::optional<QString> sn =
                read_tester_sn(*port, timings, [give_up] { return give_up->load(); });
            report([this, sn, name, then] {
                // The record is still the one of this port (no newer hand-over replaced it).
                if (chosen_ && chosen_->port.port == name) {
                    // A failed read stores an empty serial number but still sets sn_asked, so the
                    // record can tell "asked, no answer" from "never asked".
                    chosen_->sn = sn.value_or(QString());
                    chosen_->sn_asked = true;
                    updates_log().info("所选的测试仪: {}", chosen_->label());
                }
                if (then)
                    then();
            });
        });
    // When the worker cannot start, the chain still goes on, without a serial number.
    if (!started && then)
        then();
}

std::shared_ptr<DeviceHandle> PortHandover::api() const
{
    return host_ ? host_->api_handle() : nullptr;
}

void PortHandover::after_wait(int ms, Then then)
{
    // A null continuation starts no timer. A negative wait is clamped to 0, so the step runs on a
    // later turn of the event loop and never inside this call.
    if (then)
        QTimer::singleShot(std::max(ms, 0), this, std::move(then));
}

void PortHandover::_prepare_for_firmware_update()
{
    if (!host_) {
        updates_log().warning("未找到主窗口，跳过固件更新准备");
        return;
    }
    // Unlike hand_over, this closes the handle at once, with no quieting and no waits.
    take_from_window();
    if (std::shared_ptr<DeviceHandle> handle = host_->api_handle()) {
        try {
            handle->close();
            updates_log().info("已关闭设备连接");
        } catch (const std::exception& e) {
            updates_log().warning("关闭设备连接失败: {}", e.what());
        }
        host_->set_api_handle(nullptr);
    }
}

void PortHandover::take_from_window()
{
    UpdatesHost* host = host_;
    if (!host) {
        updates_log().warning("未找到主窗口，跳过固件更新准备");
        return;
    }
    updates_log().info("准备固件更新: 停止主窗口的定时器和数据读取");
    step("停止主窗口定时器", [host] { host->stop_timers(); });
    step("清空数据线程的设备句柄", [host] { host->set_thread_api(nullptr); });
    // Both records are cleared first, so a window without an open handle leaves handed_over() and
    // chosen_tester() empty.
    handed_over_.reset();
    chosen_.reset();
    if (std::shared_ptr<DeviceHandle> handle = host->api_handle()) {
        if (const SerialPortPtr port = handle->port(); port && port->is_open()) {
            // The handle's type decides the mode that is recorded: a BootloaderAPI means
            // bootloader, and any other handle means normal.
            const bool boot = dynamic_cast<BootloaderAPI*>(handle.get()) != nullptr;
            handed_over_ = HandedOverTester { port->port(), port->baudrate(), boot };
            // The tester the engineer was connected to: what the platform lists of its port now.
            step("记录所选的测试仪", [this, &port, boot] {
                chosen_ = record_tester(port->port(), port_enumerator()->ports(),
                    boot ? TesterMode::bootloader : TesterMode::normal);
            });
        }
    }
    step("设置连接状态标签", [host] {
        host->set_connection_label(QStringLiteral("更新中"));
        // The theme's orange is used when the theme has one; otherwise a fixed style sheet gives
        // the label its colour.
        if (const std::optional<QString> orange =
                host->theme_color(QStringLiteral("general_orange")))
            host->set_connection_label_color(*orange);
        else
            host->set_connection_label_style_sheet(
                QStringLiteral("color: #FFA500; font-weight: bold;"));
    });
}

void PortHandover::_ensure_data_reading_stopped(Then then)
{
    emit quieting();
    std::shared_ptr<DeviceHandle> handle = host_ ? host_->api_handle() : nullptr;
    if (auto* varkel = dynamic_cast<PDVarkel*>(handle.get())) {
        varkel->async_mode = false;
        try {
            // A failure to drop the bytes is caught here, so the parse block below is still set.
            drop_waiting_bytes(varkel->_ser(), "串口缓冲区");
        } catch (const std::exception& e) {
            updates_log().warning("清空串口缓冲区失败: {}", e.what());
        }
        // The block takes the reservation's lent probe; _clear_firmware_update_flag lifts it again
        // with an empty value.
        varkel->set_update_block(reservation_.lent_probe());
        updates_log().info("已阻止数据解析");
    }
    // The wait runs even when the handle is not a PDVarkel.
    after_wait(timings_.reading_stopped_wait_ms, std::move(then));
}

void PortHandover::_cleanup_all_connections(Then then)
{
    if (host_) {
        if (std::shared_ptr<DeviceHandle> handle = host_->api_handle()) {
            try {
                handle->close();
                // The handle is dropped only after a close that did not throw; a failing close
                // keeps it in api.
                host_->set_api_handle(nullptr);
                updates_log().info("已清理设备连接");
            } catch (const std::exception& e) {
                updates_log().warning("清理设备连接失败: {}", e.what());
            }
        }
    }
    after_wait(timings_.cleanup_wait_ms, std::move(then));
}

void PortHandover::_restore_main_window_state()
{
    UpdatesHost* host = host_;
    if (!host) {
        updates_log().warning("未找到主窗口，无法恢复主窗口状态");
        return;
    }
    if (std::shared_ptr<DeviceHandle> handle = host->api_handle()) {
        try {
            // Unlike the clean-up step, this drops the handle even when close throws, so the
            // window always ends up with no handle.
            handle->close();
        } catch (const std::exception& e) {
            updates_log().warning("恢复时关闭设备连接失败: {}", e.what());
        }
        host->set_api_handle(nullptr);
    }
    step("清空数据线程的设备句柄", [host] { host->set_thread_api(nullptr); });
    step("恢复连接状态标签", [host] {
        host->set_connection_label(QStringLiteral("未连接"));
        host->set_connection_label_color(QString());
        host->set_connection_label_style_sheet(QString());
    });
    step("恢复标题栏", [host] { host->show_disconnected_title(); });
    updates_log().info("主窗口已恢复为未连接状态");
}

void PortHandover::clear_bootloader_buffers(Then then)
{
    std::shared_ptr<DeviceHandle> handle = host_ ? host_->api_handle() : nullptr;
    if (!handle) {
        updates_log().warning("内核更新前没有设备连接");
    } else if (auto* boot = dynamic_cast<BootloaderAPI*>(handle.get())) {
        try {
            const SerialPortPtr& port = boot->serial_port();
            // The buffers are reset only when the port is open.
            if (drop_waiting_bytes(port, "Bootloader串口")) {
                port->reset_input_buffer();
                port->reset_output_buffer();
            } else {
                updates_log().warning("Bootloader串口未打开");
            }
        } catch (const std::exception& e) {
            updates_log().warning("刷新Bootloader串口失败: {}", e.what());
        }
    }
    after_wait(timings_.buffers_cleared_wait_ms, std::move(then));
}

void PortHandover::log_connection()
{
    std::shared_ptr<DeviceHandle> handle = host_ ? host_->api_handle() : nullptr;
    const SerialPortPtr port = handle ? handle->port() : nullptr;
    updates_log().info("内核更新前的设备连接: 类型={}, 端口={}, 已打开={}", kind_of(handle.get()),
        port ? port->port() : QStringLiteral("无"), port && port->is_open() ? "是" : "否");
}

void PortHandover::rebuild_connection(Then then, ConnectionRebuild how)
{
    // Whatever happens here, the next image's run follows and stops at its own port check.
    const std::shared_ptr<DeviceHandle> old = api();
    if (!old) {
        if (host_)
            updates_log().warning("没有设备连接可重建");
        else
            updates_log().warning("未找到主窗口，无法重建设备连接");
        if (then)
            then();
        return;
    }
    // The tester back in normal mode: that port, at the configured rate, whatever kind of
    // handle the last image's run left.
    const QString& returned = how.returned_port;
    auto* old_varkel = dynamic_cast<PDVarkel*>(old.get());
    // Without a returned port, the rebuild needs a PDVarkel with a serial port. A BootloaderAPI
    // handle with no returned port, for example, is left as it is, and `then` still runs.
    if (returned.isEmpty() && (!old_varkel || !old_varkel->_ser())) {
        updates_log().error("设备连接({})没有可重建的串口，保持原样", kind_of(old.get()));
        if (then)
            then();
        return;
    }
    const SerialPortPtr old_port = old->port();
    // With a returned port, that port and how.baudrate are used; otherwise the old handle's own
    // port and rate.
    const QString port_name = returned.isEmpty() ? old_port->port() : returned;
    const int baudrate = returned.isEmpty() ? old_port->baudrate() : how.baudrate;
    // The old handle closes before the wait, so the port is free when reopen tries it. Each close
    // is its own step, so a failure of one does not skip the other.
    step("关闭旧的设备连接", [&old] { old->close(); });
    if (old_port)
        step("关闭旧的串口", [&old_port] { old_port->close(); });
    // During the wait the window holds no handle.
    host_->set_api_handle(nullptr);
    // An update stopped or started meanwhile has given the window back: nothing reopens then.
    QTimer::singleShot(std::max(timings_.rebuild_wait_ms, 0), this,
        [this, old, port_name, baudrate, still_wanted = std::move(how.still_wanted),
            then = std::move(then)] {
            // When the update no longer wants the rebuild, neither reopen nor `then` runs; the old
            // handle stays closed and api stays empty.
            if (still_wanted && !still_wanted())
                return;
            reopen(old, port_name, baudrate);
            if (then)
                then();
        });
}

void PortHandover::reopen(
    const std::shared_ptr<DeviceHandle>& old, const QString& port_name, int baudrate)
{
    if (!host_)
        return;
    std::shared_ptr<PDVarkel> fresh;
    try {
        // An empty name would open "the single normal-mode port": never here.
        if (port_name.isEmpty())
            throw std::runtime_error("no port of the tester to reopen");
        fresh = std::make_shared<PDVarkel>(port_name, baudrate, true);
        updates_log().info("已在端口 {} 上重建设备连接", port_name);
    } catch (const std::exception& e) {
        updates_log().warning("端口 {} 无法打开: {}", port_name, e.what());
    }
    // The tester's own port or none: another port is never taken, whatever is listed. The
    // run after the rebuild checks the tester's serial number on it before it sends anything.
    bool rebuilt = false;
    if (fresh) {
        // The new handle goes into api before its port is checked; when the check fails, the block
        // below replaces it with the old one.
        host_->set_api_handle(fresh);
        try {
            if (fresh->_ser()->is_open()) {
                fresh->_ser()->reset_input_buffer();
                fresh->_ser()->reset_output_buffer();
                rebuilt = true;
            } else {
                updates_log().error("重建的设备连接的串口未打开");
            }
        } catch (const std::exception& e) {
            updates_log().error("清空重建的串口缓冲区失败: {}", e.what());
        }
    }
    if (!rebuilt) {
        updates_log().error("重建设备连接失败，保留已关闭的旧连接");
        if (fresh)
            step("关闭失败的新连接", [&fresh] { fresh->close(); });
        // The old handle was closed by rebuild_connection, so api gets a closed handle back rather
        // than none.
        host_->set_api_handle(old);
    }
}

void PortHandover::_clear_firmware_update_flag()
{
    std::shared_ptr<DeviceHandle> handle = host_ ? host_->api_handle() : nullptr;
    if (auto* varkel = dynamic_cast<PDVarkel*>(handle.get())) {
        // An empty value lifts the block that _ensure_data_reading_stopped set.
        varkel->set_update_block({});
        updates_log().info("已解除数据解析阻止");
    }
}

void PortHandover::_start_auto_reconnect()
{
    // Nothing reconnects: the handle stays as the earlier steps left it.
    updates_log().info("自动重连已关闭，设备保持未连接状态，请手动连接");
}

} // namespace kvt
