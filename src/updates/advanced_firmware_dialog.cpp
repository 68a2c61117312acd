/*
 * A modal window that flashes firmware onto the tester through an UpdateRunner, using either a
 * picked file or the server's image. A timer polls the host's device handle to show the connection
 * and enable the buttons, and a GuiWorker runs the auto-download, whose reports are carried back
 * to this window. start_flash checks the file, starts watching the port and takes the tester's
 * loan, either through the updates window's hand-over or from the reservation directly. Only the
 * loan's continuation opens a fresh handle and starts the runner in begin_flash. flash_serial_
 * voids continuations after a stop or a closed window, flash_complete returns the loan, and
 * end_flash releases the runner and closes the handle.
 */
#include "advanced_firmware_dialog.h"

#include "bootloader_api.h"
#include "download_checks.h"
#include "firmware_images.h"
#include "gui_thread.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "kvt_protocol.h"
#include "pd_varkel.h"
#include "port_enumerator.h"
#include "prompts.h"
#include "rnl_updates.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>

namespace {

using kvt::updates_log;

// Exception texts are taken as UTF-8 for the log and the labels.
QString what_of(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

AdvancedFirmwareDialog::AdvancedFirmwareDialog(RNLUpdates* parent_window_, kvt::UpdatesHost* host,
    kvt::FlasherOptions options, AdvancedFirmwareTimings timings)
    : QDialog(parent_window_), parent_window(parent_window_), connection_timer(new QTimer(this)),
      host_(host), options_(std::move(options)), timings_(timings)
{
    setWindowTitle(QStringLiteral("高级固件更新工具"));
    setModal(true);
    resize(600, 500);
    // Keeps the tool above the other windows and drops the context-help button from the title bar.
    setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowContextHelpButtonHint);
    // Must run before the connects below, which use the widget pointers it creates.
    build_ui();

    connect(file_path_edit, &QLineEdit::textChanged, this,
        [this](const QString&) { on_file_path_changed(); });
    connect(
        browse_button, &QPushButton::clicked, this, &AdvancedFirmwareDialog::browse_firmware_file);
    connect(auto_download_btn, &QPushButton::clicked, this,
        &AdvancedFirmwareDialog::auto_download_firmware);
    connect(enter_bootloader_btn, &QPushButton::clicked, this,
        &AdvancedFirmwareDialog::enter_bootloader);
    connect(bootloader_rx_btn, &QPushButton::clicked, this,
        &AdvancedFirmwareDialog::enter_bootloader_rx);
    connect(start_flash_btn, &QPushButton::clicked, this, &AdvancedFirmwareDialog::start_flash);
    connect(stop_flash_btn, &QPushButton::clicked, this, &AdvancedFirmwareDialog::stop_flash);
    connect(close_button, &QPushButton::clicked, this, &AdvancedFirmwareDialog::close_dialog);

    // The flash's reports come from the runner, on this thread, in the order the run made them.
    runner_.set_device_choice([this](const std::vector<kvt::DevicePair>& devices, quint64 run) {
        // Without the updates window there is no chooser, so no device is picked and the run gets
        // an empty choice.
        if (!parent_window)
            return std::optional<QString>();
        return parent_window->chooser().select_bootloader_device(runner_.waits(), devices, run);
    });
    connect(&runner_, &kvt::UpdateRunner::progress, this,
        [this](quint64, int percent) { update_progress(percent); });
    connect(&runner_, &kvt::UpdateRunner::status, this,
        [this](quint64, const QString& text) { update_status(text); });
    connect(
        &runner_, &kvt::UpdateRunner::completed, this, &AdvancedFirmwareDialog::on_run_completed);

    connect(connection_timer, &QTimer::timeout, this,
        &AdvancedFirmwareDialog::update_connection_status);
    // Besides the periodic poll, one check runs at once, so the label does not wait out the first
    // interval.
    connection_timer->start(timings_.connection_poll_ms);
    update_connection_status();
}

AdvancedFirmwareDialog::~AdvancedFirmwareDialog()
{
    // Teardown order: polling stops, the download is cancelled and then joined so it sends no more
    // reports here, the runner ends, the flash handle closes, and finally any loan still held is
    // returned.
    connection_timer->stop();
    // Cancelling first lets the join return without waiting for a whole download to finish.
    if (downloader_)
        downloader_->cancel();
    download_.join();
    // The device windows the flash waits for end first, then its threads: nothing joined
    // waits for this thread.
    runner_.shutdown();
    close_flash_handle();
    // flash_complete zeroes loan_ after its own give-back, so this returns only a loan that is
    // still outstanding.
    reservation().give_back(loan_);
}

void AdvancedFirmwareDialog::close_flash_handle()
{
    if (flash_handle_) {
        // A failed close is only logged, so neither the destructor nor end_flash throws because of
        // it.
        try {
            flash_handle_->close();
        } catch (const std::exception& e) {
            updates_log().warning("关闭烧录连接失败: {}", e.what());
        }
    }
}

kvt::TesterReservation& AdvancedFirmwareDialog::reservation() const
{
    // Without the updates window the dialog uses its own reservation, so lending is still checked.
    return parent_window ? parent_window->reservation() : own_reservation_;
}

void AdvancedFirmwareDialog::build_ui()
{
    auto* layout = new QVBoxLayout(this);

    auto* heading = new QLabel(QStringLiteral("高级固件更新工具"), this);
    heading->setStyleSheet(
        QStringLiteral("font-size: 14px; font-weight: bold; margin-bottom: 10px;"));
    layout->addWidget(heading);

    auto* status_group = new QGroupBox(QStringLiteral("设备状态"), this);
    auto* status_layout = new QVBoxLayout(status_group);
    connection_label = new QLabel(QStringLiteral("设备连接状态: 检查中..."), status_group);
    // Plain text, because the label can show exception texts.
    connection_label->setTextFormat(Qt::PlainText);
    status_layout->addWidget(connection_label);
    layout->addWidget(status_group);

    auto* file_group = new QGroupBox(QStringLiteral("固件文件"), this);
    auto* file_layout = new QVBoxLayout(file_group);
    auto* file_row = new QHBoxLayout();
    file_path_edit = new QLineEdit(file_group);
    file_path_edit->setPlaceholderText(QStringLiteral("选择固件文件 (.bin)"));
    browse_button = new QPushButton(QStringLiteral("浏览..."), file_group);
    file_row->addWidget(file_path_edit);
    file_row->addWidget(browse_button);
    file_layout->addLayout(file_row);
    auto_download_btn = new QPushButton(QStringLiteral("自动下载最新固件"), file_group);
    file_layout->addWidget(auto_download_btn);
    layout->addWidget(file_group);

    auto* ops_group = new QGroupBox(QStringLiteral("设备操作"), this);
    auto* ops_layout = new QGridLayout(ops_group);
    enter_bootloader_btn = new QPushButton(QStringLiteral("进入Bootloader模式"), ops_group);
    bootloader_rx_btn = new QPushButton(QStringLiteral("Fastboot 模式"), ops_group);
    start_flash_btn = new QPushButton(QStringLiteral("开始烧录"), ops_group);
    start_flash_btn->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #4CAF50; color: white; font-weight: bold; }"));
    stop_flash_btn = new QPushButton(QStringLiteral("停止烧录"), ops_group);
    stop_flash_btn->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #f44336; color: white; }"));
    stop_flash_btn->setEnabled(false);
    ops_layout->addWidget(enter_bootloader_btn, 0, 0);
    ops_layout->addWidget(bootloader_rx_btn, 0, 1);
    ops_layout->addWidget(start_flash_btn, 1, 0);
    ops_layout->addWidget(stop_flash_btn, 1, 1);
    layout->addWidget(ops_group);

    auto* progress_group = new QGroupBox(QStringLiteral("烧录进度"), this);
    auto* progress_layout = new QVBoxLayout(progress_group);
    progress_bar = new QProgressBar(progress_group);
    progress_bar->setVisible(false);
    status_label = new QLabel(QStringLiteral("准备就绪"), progress_group);
    status_label->setTextFormat(Qt::PlainText);
    progress_layout->addWidget(progress_bar);
    progress_layout->addWidget(status_label);
    layout->addWidget(progress_group);

    auto* log_group = new QGroupBox(QStringLiteral("操作日志"), this);
    auto* log_layout = new QVBoxLayout(log_group);
    log_text = new QPlainTextEdit(log_group);
    log_text->setReadOnly(true);
    log_text->setMaximumHeight(120);
    log_layout->addWidget(log_text);
    layout->addWidget(log_group);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    close_button = new QPushButton(QStringLiteral("关闭"), this);
    bottom->addWidget(close_button);
    layout->addLayout(bottom);
}

void AdvancedFirmwareDialog::log_message(const QString& message)
{
    // Plain text: statuses carry texts from the tester and the server.
    log_text->appendPlainText(QStringLiteral("[")
        + QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QStringLiteral("] ")
        + message);
    // Keeps the newest line in view.
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

void AdvancedFirmwareDialog::update_connection_status()
{
    try {
        // A missing host counts the same as a missing device.
        const std::shared_ptr<kvt::DeviceHandle> api = host_ ? host_->api_handle() : nullptr;
        bool connected = false;
        QString status;
        if (!api) {
            status = QStringLiteral("未连接");
        } else if (auto* boot = dynamic_cast<kvt::BootloaderAPI*>(api.get())) {
            // A bootloader handle counts as connected only while its serial port exists and is
            // open; the normal device is judged the same way through _ser().
            connected = boot->serial_port() && boot->serial_port()->is_open();
            status =
                connected ? QStringLiteral("Bootloader模式") : QStringLiteral("Bootloader设备断开");
        } else if (auto* varkel = dynamic_cast<kvt::PDVarkel*>(api.get())) {
            connected = varkel->_ser() && varkel->_ser()->is_open();
            status = connected ? QStringLiteral("正常模式") : QStringLiteral("正常设备断开");
        } else {
            status = QStringLiteral("设备状态未知");
        }
        if (connected) {
            connection_label->setText(
                QStringLiteral("设备连接状态: ✅ 已连接 (") + status + QStringLiteral(")"));
            connection_label->setStyleSheet(QStringLiteral("color: green;"));
        } else {
            connection_label->setText(QStringLiteral("设备连接状态: ❌ ") + status);
            connection_label->setStyleSheet(QStringLiteral("color: red;"));
        }
        enable_device_operations(connected);
    } catch (const std::exception& e) {
        connection_label->setText(
            QStringLiteral("设备连接状态: ❌ 检查失败 (") + what_of(e) + QStringLiteral(")"));
        connection_label->setStyleSheet(QStringLiteral("color: red;"));
        enable_device_operations(false);
    }
}

void AdvancedFirmwareDialog::enable_device_operations(bool enabled)
{
    // During a flash the start button is left alone: flash_complete is what enables it again.
    auto disable = [this] {
        enter_bootloader_btn->setEnabled(false);
        bootloader_rx_btn->setEnabled(false);
        if (!is_flashing())
            start_flash_btn->setEnabled(false);
    };
    try {
        if (!enabled) {
            disable();
            return;
        }
        const std::shared_ptr<kvt::DeviceHandle> api = host_ ? host_->api_handle() : nullptr;
        // With no handle, or a handle of an unknown type, the buttons keep whatever state they
        // had.
        if (!api)
            return;
        const bool normal = dynamic_cast<kvt::PDVarkel*>(api.get()) != nullptr;
        const bool boot = dynamic_cast<kvt::BootloaderAPI*>(api.get()) != nullptr;
        if (!normal && !boot)
            return;
        // Bootloader and Fastboot commands are offered only in normal mode; a device already in
        // bootloader can still be flashed.
        enter_bootloader_btn->setEnabled(normal);
        bootloader_rx_btn->setEnabled(normal);
        if (!is_flashing())
            start_flash_btn->setEnabled(!file_path_edit->text().isEmpty());
    } catch (const std::exception&) {
        disable();
    }
}

void AdvancedFirmwareDialog::update_button_states()
{
    // Enables the buttons when the host has a handle and disables them otherwise.
    enable_device_operations(host_ && host_->api_handle() != nullptr);
}

void AdvancedFirmwareDialog::on_file_path_changed()
{
    // Only the download's own entry means the server's image; anything typed or picked is a file.
    if (file_path_edit->text() != downloaded_path_)
        downloaded_path_.clear();
    update_button_states();
}

void AdvancedFirmwareDialog::browse_firmware_file()
{
    const QString path = kvt::get_open_file_name(this, QStringLiteral("选择固件文件"), QString(),
        QStringLiteral("固件文件 (*.bin *.hex);;所有文件 (*)"));
    // An empty result means the file dialog was cancelled, and nothing changes.
    if (path.isEmpty())
        return;
    file_path_edit->setText(path);
    log_message(QStringLiteral("选择固件文件: ") + path);
    update_button_states();
}

void AdvancedFirmwareDialog::auto_download_firmware()
{
    if (download_.running())
        return; // one download at a time
    log_message(QStringLiteral("开始自动下载固件..."));
    try {
        downloader_ =
            std::make_unique<kvt::FirmwareDownloader>(true, options_.server, options_.download);
        kvt::FirmwareDownloader* downloader = downloader_.get();
        // The window stays usable but cannot start a second download meanwhile.
        auto_download_btn->setEnabled(false);
        download_.start([this, downloader](const kvt::GuiWorker::Report& report) {
            // The downloader reports on this thread: each report is carried to the window.
            downloader->set_progress_callback([this, report](int p) {
                report([this, p] { log_message(QStringLiteral("下载进度: %1%").arg(p)); });
            });
            downloader->set_status_callback([this, report](const QString& s) {
                report([this, s] { log_message(QStringLiteral("下载状态: ") + s); });
            });
            // Exceptions become error text here, so finish_download receives either an error or
            // the downloader's own result, never an escaped exception.
            bool ok = false;
            QString error;
            try {
                ok = downloader->download_firmware(false);
            } catch (const std::exception& e) {
                error = what_of(e);
            }
            report([this, ok, error] { finish_download(ok, error); });
        });
    } catch (const std::exception& e) {
        // If the downloader cannot be built or the worker cannot start, no report will come, so
        // the button is re-enabled here.
        auto_download_btn->setEnabled(true);
        log_message(QStringLiteral("下载错误: ") + what_of(e));
    }
}

void AdvancedFirmwareDialog::finish_download(bool ok, const QString& error)
{
    // Joins the worker this last report came from, so a new download can start.
    download_.join();
    auto_download_btn->setEnabled(true);
    // An error outranks the ok flag.
    if (!error.isEmpty()) {
        log_message(QStringLiteral("下载错误: ") + error);
        return;
    }
    if (ok) {
        // The same checks as before a flash: a reply that brings no image enables nothing.
        const kvt::ImageCheck check = downloader_->check_firmware();
        if (!check.ok) {
            log_message(QStringLiteral("固件下载失败: ") + check.reason);
            return;
        }
        const QString path = downloader_->get_firmware_path();
        file_path_edit->setText(path);
        // Set after setText, because its textChanged handler clears any earlier downloaded path;
        // from here on only this exact text means the server image.
        downloaded_path_ = path;
        log_message(QStringLiteral("固件下载完成"));
        start_flash_btn->setEnabled(true);
    } else {
        log_message(QStringLiteral("固件下载失败"));
    }
}

std::shared_ptr<kvt::DeviceHandle> AdvancedFirmwareDialog::handle_for_command(
    bool refuse_bootloader)
{
    // Gives the live handle only when a device is connected, the command does not refuse
    // bootloader mode, and no flash holds the loan; each refusal is logged.
    const std::shared_ptr<kvt::DeviceHandle> api = host_ ? host_->api_handle() : nullptr;
    if (!api) {
        log_message(QStringLiteral("错误: 设备未连接"));
        return nullptr;
    }
    if (refuse_bootloader && dynamic_cast<kvt::BootloaderAPI*>(api.get())) {
        log_message(QStringLiteral("设备已经处于Bootloader模式"));
        return nullptr;
    }
    if (reservation().lent()) { // the handle is a flash's now
        log_message(QStringLiteral("错误: ") + reservation().busy_text());
        return nullptr;
    }
    return api;
}

void AdvancedFirmwareDialog::enter_bootloader()
{
    try {
        const std::shared_ptr<kvt::DeviceHandle> api = handle_for_command(true);
        if (!api)
            return;
        // Only a normal-mode PDVarkel handle gets the command; a handle of any other type does
        // nothing.
        if (auto* varkel = dynamic_cast<kvt::PDVarkel*>(api.get())) {
            log_message(QStringLiteral("正在进入Bootloader模式..."));
            varkel->kvt_enter_bootloader();
            log_message(QStringLiteral("已发送进入Bootloader命令"));
        }
    } catch (const std::exception& e) {
        log_message(QStringLiteral("进入Bootloader失败: ") + what_of(e));
    }
}

void AdvancedFirmwareDialog::enter_bootloader_rx()
{
    try {
        const std::shared_ptr<kvt::DeviceHandle> api = handle_for_command(false);
        if (!api)
            return;
        log_message(QStringLiteral("正在进入Fastboot..."));
        // The protocol can be absent, which is logged instead of sent.
        if (kvt::KVTProtocol* protocol = api->kvt_protocol()) {
            protocol->enter_fastboot_cmd();
            log_message(QStringLiteral("已发送Fastboot命令"));
        } else {
            log_message(QStringLiteral("错误: KVT协议未初始化"));
        }
    } catch (const std::exception& e) {
        log_message(QStringLiteral("进入Fastboot失败: ") + what_of(e));
    }
}

namespace {

/// The picked file's bytes through the download's image checks; the refusal's text otherwise.
std::optional<QString> refuse_file(const QString& path, qint64& size)
{
    QFile file(path);
    // An unreadable file is refused with Qt's reason.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取固件文件: ") + file.errorString();
    kvt::DownloadedImage image;
    image.local_file = true;
    // Reads one byte past the cap, so an oversized file shows up without reading it all: a file 5
    // bytes over the cap reads cap+1 bytes, sets cut_at_cap and leaves content_length unset.
    image.data = file.read(kvt::kMaxFirmwareImageBytes + 1);
    image.cut_at_cap = image.data.size() > kvt::kMaxFirmwareImageBytes;
    if (!image.cut_at_cap)
        image.content_length = image.data.size();
    // The full size on disk, which the log shows even when the read was cut.
    size = file.size();
    const kvt::ImageCheck check = kvt::check_firmware_image(image);
    if (!check.ok)
        return QStringLiteral("固件文件无效: ") + check.reason;
    return std::nullopt;
}

} // namespace

void AdvancedFirmwareDialog::start_flash()
{
    const QString path = file_path_edit->text();
    if (path.isEmpty()) {
        log_message(QStringLiteral("错误: 请先选择固件文件"));
        return;
    }
    // The checks run in order: a path, a device, no flash still running, and no loan held
    // elsewhere; each refusal only logs, except the busy case, which also warns.
    const std::shared_ptr<kvt::DeviceHandle> api = host_ ? host_->api_handle() : nullptr;
    if (!api) {
        log_message(QStringLiteral("错误: 设备未连接"));
        return;
    }
    if (is_flashing() || runner_.running()) {
        log_message(QStringLiteral("错误: 上一次烧录尚未结束"));
        return;
    }
    // Never beside an update that has the tester, whatever window is in front.
    if (reservation().lent()) {
        const QString text = reservation().busy_text();
        log_message(QStringLiteral("错误: ") + text);
        kvt::warning(this, QStringLiteral("设备正忙"), text);
        return;
    }
    // What is written: the download's own entry is the server's image (downloaded afresh by the
    // flash), anything else the file's bytes, checked as a download is before anything moves.
    const bool server_image = !downloaded_path_.isEmpty() && path == downloaded_path_;
    QString source;
    if (server_image) {
        written_ = QStringLiteral("服务器固件 ") + QFileInfo(path).fileName();
    } else {
        qint64 size = 0;
        if (const std::optional<QString> refusal = refuse_file(path, size)) {
            log_message(QStringLiteral("错误: ") + *refusal);
            return;
        }
        source = path;
        // Logged as the file name with its byte count, and shown again when the flash succeeds.
        written_ = QStringLiteral("%1 (%2 字节)").arg(QFileInfo(path).fileName()).arg(size);
        log_message(QStringLiteral("固件文件: ") + written_);
    }
    try {
        const bool boot = dynamic_cast<kvt::BootloaderAPI*>(api.get()) != nullptr;
        // Name and baud are read now, because the hand-over closes this port before begin_flash
        // reopens the name.
        const kvt::SerialPortPtr old_port = api->port();
        if (!old_port)
            throw std::runtime_error("设备没有串口");
        const QString port_name = old_port->port();
        const int baud = old_port->baudrate();
        // The hand-over closes the port and the flash opens the name afresh: looked at in
        // between, so that a tester unplugged and another given the name is never written.
        watch_port(port_name, boot);

        // The hand-over's waits are timers: a stop meanwhile drops the steps after it.
        // The waits' timers belong to the updates window, which outlives this one: each step
        // goes on only while this window exists and no stop came.
        const quint64 serial = ++flash_serial_;
        // Through QPointer a destroyed dialog reads as null, so still_wanted fails before
        // flash_serial_ is touched; the continuation uses this only after that check.
        const QPointer<AdvancedFirmwareDialog> self = this;
        auto still_wanted = [self, serial] { return self && serial == self->flash_serial_; };
        auto then = [this, still_wanted, source, path, boot, port_name, baud](quint64) {
            if (!still_wanted())
                return;
            if (watched_port_left()) {
                // A port that vanished or changed identity during the hand-over fails the flash
                // before anything is opened.
                const std::optional<kvt::ChosenTester> chosen =
                    parent_window ? parent_window->port_handover().chosen_tester() : std::nullopt;
                log_message(
                    QStringLiteral("错误: 未找到所选的测试仪 %1（%2 在连接前断开过）")
                        .arg(chosen && !chosen->empty() ? chosen->label() : port_name, port_name));
                flash_complete(false);
                end_flash();
                return;
            }
            if (host_) {
                // The hand-over's orange "更新中" gives way to the tool's own uncoloured text.
                host_->set_connection_label(QStringLiteral("固件升级中..."));
                host_->set_connection_label_color(QString());
                host_->set_connection_label_style_sheet(QString());
            }
            // The loan number passed to the continuation is not used; begin_flash works from the
            // captured values.
            begin_flash(source, path, boot, port_name, baud);
        };
        // The chooser's hand-over: the loan, the recording ended, nothing polling, the port
        // quieted and closed. A refused loan stops here.
        if (parent_window) {
            // hand_over returns the loan and runs then once the port is quiet; a zero loan means
            // it was refused.
            loan_ = parent_window->port_handover().hand_over(
                kvt::TesterReservation::User::advanced_tool, then);
        } else {
            // Without the updates window the loan comes straight from the reservation, and the
            // host's timers and thread API are stopped here instead.
            loan_ = reservation().take(kvt::TesterReservation::User::advanced_tool);
            if (loan_ && host_) {
                host_->stop_timers();
                host_->set_thread_api(nullptr);
            }
            if (loan_)
                QTimer::singleShot(0, this, [then, loan = loan_] { then(loan); });
        }
        if (!loan_) {
            // A refused loan also stops the watch started above.
            end_watch();
            const QString text = reservation().busy_text();
            log_message(QStringLiteral("错误: ") + text);
            kvt::warning(this, QStringLiteral("设备正忙"), text);
            return;
        }
        // The buttons change only once a loan is held; the flash itself starts later, in then.
        start_flash_btn->setEnabled(false);
        stop_flash_btn->setEnabled(true);
        progress_bar->setValue(0);
        progress_bar->setVisible(true);
        log_message(QStringLiteral("断开主页面连接，准备开始烧录..."));
    } catch (const std::exception& e) {
        // Any failure here, such as a handle with no serial port, ends the watch and the flash
        // state through flash_complete and end_flash.
        log_message(QStringLiteral("启动烧录失败: ") + what_of(e));
        flash_complete(false);
        end_flash();
    }
}

void AdvancedFirmwareDialog::begin_flash(
    const QString& source, const QString& path, bool boot, const QString& port_name, int baud)
{
    try {
        log_message(QStringLiteral("开始烧录固件: ") + path);
        // The hand-over closed the handle's port: the flash gets a fresh handle on the same
        // tester, which nothing else polls.
        kvt::KVTProtocol* protocol = nullptr;
        // In bootloader mode the port is opened by name and the runner gets no protocol; in normal
        // mode a PDVarkel opens at the saved baud and gives its protocol.
        if (boot) {
            flash_handle_ = kvt::BootloaderAPI::open_port(port_name);
            log_message(QStringLiteral("使用Bootloader设备进行烧录"));
        } else {
            auto varkel = std::make_shared<kvt::PDVarkel>(port_name, baud, true);
            protocol = varkel->kvt_protocol();
            flash_handle_ = varkel;
            log_message(QStringLiteral("使用正常设备进行烧录"));
        }
        // The system image is written from source; an empty source is the server image.
        runner_.begin_direct(kvt::firmware_image(QStringLiteral("system")), flash_handle_, protocol,
            options_, source);
        // The tester the tool was opened for: its flasher writes no other one.
        if (parent_window) {
            if (const auto& chosen = parent_window->port_handover().chosen_tester())
                runner_.set_chosen_tester(*chosen);
        }
        // Only a flasher that already exists gets the debug callback.
        if (kvt::AutoFirmwareFlasher* flasher = current_flasher())
            flasher->set_debug_callback([this] { show_debug_info(); });
        runner_.start();
    } catch (const std::exception& e) {
        // A failed open or start shows as a failed flash and closes whatever handle was opened.
        log_message(QStringLiteral("启动烧录失败: ") + what_of(e));
        flash_complete(false);
        end_flash();
    }
}

void AdvancedFirmwareDialog::watch_port(const QString& port, bool boot)
{
    // A fresh watch whose first look records the port's identity; if the port is not listed now,
    // no watch remains and watched_port_left reports false.
    watched_ = WatchedPort {};
    watched_->port = port;
    watched_->mode = boot ? kvt::TesterMode::bootloader : kvt::TesterMode::normal;
    look_at_port();
    if (!watched_ || watched_->left) {
        watched_.reset();
        return;
    }
    if (!watch_timer_) {
        watch_timer_ = new QTimer(this);
        connect(watch_timer_, &QTimer::timeout, this, &AdvancedFirmwareDialog::look_at_port);
    }
    // Seconds become milliseconds with at least 1: 0.5 gives 500, and 0 gives 1.
    watch_timer_->start(std::max(1, static_cast<int>(options_.timings.detect_interval_s * 1000)));
}

void AdvancedFirmwareDialog::look_at_port()
{
    if (!watched_)
        return;
    std::optional<kvt::PortInfo> listed;
    try {
        for (const kvt::PortInfo& p : kvt::port_enumerator()->ports()) {
            // An entry must match both the name and the expected mode; when several match, the
            // last one is kept.
            if (p.port == watched_->port && kvt::in_mode(p, watched_->mode))
                listed = p;
        }
    } catch (const std::exception& e) {
        updates_log().warning("列出串口失败: {}", e.what());
        // A failed listing changes nothing, so the watch keeps its earlier state.
        return;
    }
    // The first look records the listed entry, or marks the port gone if nothing matches.
    if (watched_->first.port.isEmpty()) {
        if (listed)
            watched_->first = *listed;
        else
            watched_->left = true;
        return;
    }
    // Later looks mark it gone when it is missing, or when its USB path or serial number differs
    // from the first look; once set, left is never cleared.
    if (!listed || listed->usb_path != watched_->first.usb_path
        || listed->serial_number != watched_->first.serial_number)
        watched_->left = true;
}

bool AdvancedFirmwareDialog::watched_port_left()
{
    // No watch counts as not gone; either way the watch ends here.
    if (!watched_) {
        end_watch();
        return false;
    }
    // One last look right before the check, so a change since the previous tick is still caught.
    look_at_port();
    const bool left = watched_ && watched_->left;
    end_watch();
    return left;
}

void AdvancedFirmwareDialog::end_watch()
{
    if (watch_timer_)
        watch_timer_->stop();
    watched_.reset();
}

void AdvancedFirmwareDialog::update_progress(int value)
{
    progress_bar->setValue(value);
}

void AdvancedFirmwareDialog::update_status(const QString& text)
{
    status_label->setText(text);
    log_message(text);
}

void AdvancedFirmwareDialog::on_run_completed(bool success)
{
    // The runner is finished before the window shows the result and releases the handle.
    runner_.finish();
    flash_complete(success);
    end_flash();
}

void AdvancedFirmwareDialog::flash_complete(bool success)
{
    end_watch(); // a flash ended before its open watches nothing more
    if (!is_flashing())
        return; // shown already (a stop, then the run's own end)
    // Zeroed after the give-back, so the destructor's give-back does not return it twice.
    reservation().give_back(loan_);
    loan_ = 0;
    start_flash_btn->setEnabled(true);
    stop_flash_btn->setEnabled(false);
    if (success) {
        progress_bar->setValue(100);
        status_label->setText(QStringLiteral("烧录成功！已写入: ") + written_);
        log_message(QStringLiteral("✅ 固件烧录成功完成！已写入: ") + written_);
    } else {
        status_label->setText(QStringLiteral("烧录失败"));
        log_message(QStringLiteral("❌ 固件烧录失败"));
    }
    log_message(QStringLiteral("恢复主页面连接状态..."));
    try {
        if (success && parent_window) {
            QPointer<RNLUpdates> updates = parent_window;
            // After a successful flash, the updates window reconnects once the delay has passed;
            // the timer belongs to that window, and QPointer skips the call if it has gone.
            QTimer::singleShot(timings_.reconnect_delay_ms, parent_window, [updates] {
                if (updates)
                    updates->port_handover()._start_auto_reconnect();
            });
        }
        // The label says what the connection is, success or not: the hand-over took the
        // handle, so the tester is disconnected unless someone has connected since.
        if (host_ && !host_->api_handle()) {
            host_->set_connection_label(QStringLiteral("未连接"));
            host_->set_connection_label_color(QString());
        }
    } catch (const std::exception& e) {
        log_message(QStringLiteral("恢复主页面状态时出错: ") + what_of(e));
    }
}

void AdvancedFirmwareDialog::flash_error(const QString& error)
{
    // Logs the error and shows a failed flash; the handle is left to end_flash.
    log_message(QStringLiteral("烧录错误: ") + error);
    flash_complete(false);
}

void AdvancedFirmwareDialog::stop_flash()
{
    try {
        ++flash_serial_; // a hand-over still waiting goes no further
        if (is_flashing() || runner_.running()) {
            // The runner stops the flasher at whatever moment of its start it is, and ends its
            // device windows: nothing of this run shows after "烧录已停止".
            runner_.stop();
            log_message(QStringLiteral("烧录已停止"));
        }
        // Runs even when nothing is flashing yet, as with a stop while the hand-over waits, so the
        // loan and the watch end too.
        flash_complete(false);
        end_flash();
    } catch (const std::exception& e) {
        log_message(QStringLiteral("停止烧录失败: ") + what_of(e));
    }
}

void AdvancedFirmwareDialog::end_flash()
{
    runner_.release();
    // The tester is no longer being written: its handle closes and the quit is allowed again.
    close_flash_handle();
}

std::optional<QString> AdvancedFirmwareDialog::select_bootloader_device(
    const std::vector<kvt::DevicePair>& devices)
{
    // Run number 0 is passed here, unlike the runner's choice, which passes its own run.
    if (parent_window)
        return parent_window->chooser().select_bootloader_device(runner_.waits(), devices, 0);
    updates_log().warning("没有设备选择窗口，未选择Bootloader设备 (共 {} 个)", devices.size());
    return std::nullopt;
}

void AdvancedFirmwareDialog::show_debug_info()
{
    if (parent_window) {
        parent_window->chooser().show_serial_devices_debug(runner_.waits(), 0);
        return;
    }
    // Without the updates window the devices are only written to the log.
    try {
        for (const auto& [port, description] : kvt::find_all_devices())
            updates_log().info("串口设备: {} ({})", port, description);
    } catch (const std::exception& e) {
        updates_log().warning("列出串口设备失败: {}", e.what());
    }
}

void AdvancedFirmwareDialog::close_dialog()
{
    if (is_flashing()) {
        // The default answer is No; a Yes stops the flash before the window closes.
        if (kvt::ask_yes_no(this, QStringLiteral("确认关闭"),
                QStringLiteral("烧录正在进行中，确定要关闭吗？"), QMessageBox::No)) {
            stop_flash();
            accept();
        }
        return;
    }
    accept();
}

void AdvancedFirmwareDialog::reject()
{
    // Escape must not leave a running flash behind a closed window.
    if (is_flashing()) {
        // Escape during a flash goes through the same confirmation as the close button.
        close_dialog();
        return;
    }
    QDialog::reject();
}

void AdvancedFirmwareDialog::closeEvent(QCloseEvent* event)
{
    if (is_flashing()) {
        // The window closes only through close_dialog, after the user confirms.
        event->ignore();
        close_dialog();
        return;
    }
    QDialog::closeEvent(event);
}
