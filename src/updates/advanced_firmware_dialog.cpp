#include "advanced_firmware_dialog.h"

#include "bootloader_api.h"
#include "gui_thread.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "kvt_protocol.h"
#include "pd_varkel.h"
#include "prompts.h"
#include "rnl_updates.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <exception>

namespace {

using kvt::updates_log;

QString what_of(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

AdvancedFirmwareDialog::AdvancedFirmwareDialog(RNLUpdates* parent_window_, kvt::UpdatesHost* host,
    kvt::FlasherOptions options, AdvancedFirmwareTimings timings)
    : QDialog(parent_window_), parent_window(parent_window_), connection_timer(new QTimer(this)),
      host_(host), options_(std::move(options)), timings_(timings), stop_retry_(new QTimer(this))
{
    // A stop that comes before the run has begun would be forgotten by the flasher: repeat it.
    stop_retry_->setInterval(20);
    connect(stop_retry_, &QTimer::timeout, this, [this] {
        if (flash_thread_done_) {
            stop_retry_->stop();
            return;
        }
        if (current_flasher)
            current_flasher->stop_flash();
    });
    setWindowTitle(QStringLiteral("高级固件更新工具"));
    setModal(true);
    resize(600, 500);
    setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowContextHelpButtonHint);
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

    connect(connection_timer, &QTimer::timeout, this,
        &AdvancedFirmwareDialog::update_connection_status);
    connection_timer->start(timings_.connection_poll_ms);
    update_connection_status();
}

AdvancedFirmwareDialog::~AdvancedFirmwareDialog()
{
    connection_timer->stop();
    if (download_flasher_)
        download_flasher_->downloader().cancel();
    if (download_thread_.joinable())
        download_thread_.join();
    // A device window the flash waits for closes first, and none opens any more: the threads
    // joined below (the flash's, then its flasher's helpers) then wait for nothing on this
    // thread.
    close_device_windows();
    if (flash_thread_.joinable()) {
        stop_requested_ = true;
        // Until the run has seen it: a stop before the run began is not kept by the flasher.
        while (!flash_thread_done_ && current_flasher) {
            current_flasher->stop_flash();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        flash_thread_.join();
    }
    current_flasher.reset(); // before the handle whose port it borrows
    if (flash_handle_) {
        try {
            flash_handle_->close();
        } catch (const std::exception& e) {
            updates_log().warning("关闭烧录连接失败: {}", e.what());
        }
    }
    download_flasher_.reset();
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
    log_text->verticalScrollBar()->setValue(log_text->verticalScrollBar()->maximum());
}

void AdvancedFirmwareDialog::update_connection_status()
{
    try {
        const std::shared_ptr<kvt::DeviceHandle> api = host_ ? host_->api_handle() : nullptr;
        bool connected = false;
        QString status;
        if (!api) {
            status = QStringLiteral("未连接");
        } else if (auto* boot = dynamic_cast<kvt::BootloaderAPI*>(api.get())) {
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
    auto disable = [this] {
        enter_bootloader_btn->setEnabled(false);
        bootloader_rx_btn->setEnabled(false);
        if (!is_flashing)
            start_flash_btn->setEnabled(false);
    };
    try {
        if (!enabled) {
            disable();
            return;
        }
        const std::shared_ptr<kvt::DeviceHandle> api = host_ ? host_->api_handle() : nullptr;
        if (!api)
            return;
        const bool normal = dynamic_cast<kvt::PDVarkel*>(api.get()) != nullptr;
        const bool boot = dynamic_cast<kvt::BootloaderAPI*>(api.get()) != nullptr;
        if (!normal && !boot)
            return;
        enter_bootloader_btn->setEnabled(normal);
        bootloader_rx_btn->setEnabled(normal);
        if (!is_flashing)
            start_flash_btn->setEnabled(!file_path_edit->text().isEmpty());
    } catch (const std::exception&) {
        disable();
    }
}

void AdvancedFirmwareDialog::update_button_states()
{
    enable_device_operations(host_ && host_->api_handle() != nullptr);
}

void AdvancedFirmwareDialog::on_file_path_changed()
{
    update_button_states();
}

void AdvancedFirmwareDialog::browse_firmware_file()
{
    const QString path = kvt::get_open_file_name(this, QStringLiteral("选择固件文件"), QString(),
        QStringLiteral("固件文件 (*.bin *.hex);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    file_path_edit->setText(path);
    log_message(QStringLiteral("选择固件文件: ") + path);
    update_button_states();
}

void AdvancedFirmwareDialog::auto_download_firmware()
{
    if (download_thread_.joinable())
        return; // one download at a time
    log_message(QStringLiteral("开始自动下载固件..."));
    try {
        download_flasher_ = std::make_unique<kvt::AutoFirmwareFlasher>(nullptr, nullptr, options_);
        kvt::FirmwareDownloader& downloader = download_flasher_->downloader();
        // The downloader reports on the thread that downloads: each report is carried here.
        downloader.set_progress_callback([this](int p) {
            kvt::post_to_gui(
                this, [this, p] { log_message(QStringLiteral("下载进度: %1%").arg(p)); });
        });
        downloader.set_status_callback([this](const QString& s) {
            kvt::post_to_gui(this, [this, s] { log_message(QStringLiteral("下载状态: ") + s); });
        });
        // The window stays usable but cannot start a second download meanwhile.
        auto_download_btn->setEnabled(false);
        download_thread_ = std::thread([this, &downloader] {
            bool ok = false;
            QString error;
            try {
                ok = downloader.download_firmware(false);
            } catch (const std::exception& e) {
                error = what_of(e);
            } catch (...) {
                updates_log().error("Unhandled exception occurred");
                error = QStringLiteral("未知错误");
            }
            kvt::post_to_gui(this, [this, ok, error] { finish_download(ok, error); });
        });
    } catch (const std::exception& e) {
        auto_download_btn->setEnabled(true);
        log_message(QStringLiteral("下载错误: ") + what_of(e));
    }
}

void AdvancedFirmwareDialog::finish_download(bool ok, const QString& error)
{
    if (download_thread_.joinable())
        download_thread_.join();
    auto_download_btn->setEnabled(true);
    if (!error.isEmpty()) {
        log_message(QStringLiteral("下载错误: ") + error);
        return;
    }
    if (ok) {
        file_path_edit->setText(download_flasher_->downloader().get_firmware_path());
        log_message(QStringLiteral("固件下载完成"));
        start_flash_btn->setEnabled(true);
    } else {
        log_message(QStringLiteral("固件下载失败"));
    }
}

void AdvancedFirmwareDialog::enter_bootloader()
{
    try {
        const std::shared_ptr<kvt::DeviceHandle> api = host_ ? host_->api_handle() : nullptr;
        if (!api) {
            log_message(QStringLiteral("错误: 设备未连接"));
            return;
        }
        if (dynamic_cast<kvt::BootloaderAPI*>(api.get())) {
            log_message(QStringLiteral("设备已经处于Bootloader模式"));
            return;
        }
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
        const std::shared_ptr<kvt::DeviceHandle> api = host_ ? host_->api_handle() : nullptr;
        if (!api) {
            log_message(QStringLiteral("错误: 设备未连接"));
            return;
        }
        log_message(QStringLiteral("正在进入Fastboot..."));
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

void AdvancedFirmwareDialog::start_flash()
{
    const QString path = file_path_edit->text();
    if (path.isEmpty()) {
        log_message(QStringLiteral("错误: 请先选择固件文件"));
        return;
    }
    const std::shared_ptr<kvt::DeviceHandle> api = host_ ? host_->api_handle() : nullptr;
    if (!api) {
        log_message(QStringLiteral("错误: 设备未连接"));
        return;
    }
    if (flash_thread_.joinable()) {
        log_message(QStringLiteral("错误: 上一次烧录尚未结束"));
        return;
    }
    run_open_ = true;
    try {
        const bool boot = dynamic_cast<kvt::BootloaderAPI*>(api.get()) != nullptr;
        const kvt::SerialPortPtr old_port = api->port();
        if (!old_port)
            throw std::runtime_error("设备没有串口");
        const QString port_name = old_port->port();
        const int baud = old_port->baudrate();

        log_message(QStringLiteral("断开主页面连接，准备开始烧录..."));
        if (parent_window) {
            parent_window->_ensure_data_reading_stopped();
            parent_window->_cleanup_all_connections();
        }
        if (host_) {
            host_->set_connection_label(QStringLiteral("固件升级中..."));
            host_->set_connection_label_color(QString());
        }

        is_flashing = true;
        start_flash_btn->setEnabled(false);
        stop_flash_btn->setEnabled(true);
        progress_bar->setValue(0);
        progress_bar->setVisible(true);
        log_message(QStringLiteral("开始烧录固件: ") + path);

        // The hand-over closed the handle's port: the flash gets a fresh handle on the same
        // tester, which nothing else polls.
        kvt::KVTProtocol* protocol = nullptr;
        if (boot) {
            flash_handle_ = kvt::BootloaderAPI::open_port(port_name);
            log_message(QStringLiteral("使用Bootloader设备进行烧录"));
        } else {
            auto varkel = std::make_shared<kvt::PDVarkel>(port_name, baud, true);
            protocol = varkel->kvt_protocol();
            flash_handle_ = varkel;
            log_message(QStringLiteral("使用正常设备进行烧录"));
        }
        flash_activity_ = std::make_unique<kvt::FlashActivity::Scope>();

        current_flasher =
            std::make_unique<kvt::AutoFirmwareFlasher>(flash_handle_->port(), protocol, options_);
        // The earlier flasher is gone with its threads: this flash may ask again.
        if (device_waits)
            device_waits->open(wait_tag_);
        // Every report comes on the flasher's one reporting thread, in order.
        current_flasher->set_progress_callback(
            [this](int p) { kvt::post_to_gui(this, [this, p] { update_progress(p); }); });
        current_flasher->set_status_callback(
            [this](const QString& s) { kvt::post_to_gui(this, [this, s] { update_status(s); }); });
        current_flasher->set_complete_callback(
            [this](bool ok) { kvt::post_to_gui(this, [this, ok] { flash_complete(ok); }); });
        current_flasher->set_multi_device_callback(
            [this](const std::vector<kvt::DevicePair>& d) { return select_bootloader_device(d); });
        current_flasher->set_debug_callback([this] { show_debug_info(); });

        kvt::AutoFirmwareFlasher* flasher = current_flasher.get();
        stop_requested_ = false;
        flash_thread_done_ = false;
        // The auto-download's own entry means the server's image; any other is a file.
        const QString source =
            download_flasher_ && path == download_flasher_->downloader().get_firmware_path()
            ? QString()
            : path;
        flash_thread_ = std::thread([this, flasher, source] {
            bool ok = false;
            QString error;
            bool failed = false;
            try {
                if (!stop_requested_)
                    ok = flasher->_flash_firmware_direct(source);
            } catch (const std::exception& e) {
                failed = true;
                error = what_of(e);
            } catch (...) {
                updates_log().error("Unhandled exception occurred");
                failed = true;
                error = QStringLiteral("未知错误");
            }
            flash_thread_done_ = true;
            kvt::post_to_gui(this, [this, ok, failed, error] {
                if (failed)
                    flash_error(error);
                else
                    flash_complete(ok);
                finish_flash_thread();
            });
        });
    } catch (const std::exception& e) {
        log_message(QStringLiteral("启动烧录失败: ") + what_of(e));
        flash_complete(false);
        end_flash_thread();
    }
}

void AdvancedFirmwareDialog::update_progress(int value)
{
    progress_bar->setValue(value);
}

void AdvancedFirmwareDialog::update_status(const QString& text)
{
    // Statuses still queued when the end was shown go to the log only: the label keeps the end.
    if (run_open_)
        status_label->setText(text);
    log_message(text);
}

void AdvancedFirmwareDialog::flash_complete(bool success)
{
    // A run ends twice (the flasher's completion, then the thread's return): show it once.
    if (!run_open_)
        return;
    run_open_ = false;
    is_flashing = false;
    start_flash_btn->setEnabled(true);
    stop_flash_btn->setEnabled(false);
    if (success) {
        progress_bar->setValue(100);
        status_label->setText(QStringLiteral("烧录成功！"));
        log_message(QStringLiteral("✅ 固件烧录成功完成！"));
    } else {
        status_label->setText(QStringLiteral("烧录失败"));
        log_message(QStringLiteral("❌ 固件烧录失败"));
    }
    log_message(QStringLiteral("恢复主页面连接状态..."));
    try {
        if (success) {
            if (parent_window) {
                QPointer<RNLUpdates> updates = parent_window;
                QTimer::singleShot(timings_.reconnect_delay_ms, parent_window, [updates] {
                    if (updates)
                        updates->_start_auto_reconnect();
                });
            }
        } else if (host_) {
            host_->set_connection_label(QStringLiteral("未连接"));
            host_->set_connection_label_color(QString());
        }
    } catch (const std::exception& e) {
        log_message(QStringLiteral("恢复主页面状态时出错: ") + what_of(e));
    }
}

void AdvancedFirmwareDialog::flash_error(const QString& error)
{
    log_message(QStringLiteral("烧录错误: ") + error);
    flash_complete(false);
}

void AdvancedFirmwareDialog::stop_flash()
{
    try {
        if (current_flasher) {
            stop_requested_ = true;
            close_device_windows(); // no device window after "烧录已停止"
            current_flasher->stop_flash();
            if (!flash_thread_done_)
                stop_retry_->start();
            log_message(QStringLiteral("烧录已停止"));
        }
        flash_complete(false);
    } catch (const std::exception& e) {
        log_message(QStringLiteral("停止烧录失败: ") + what_of(e));
    }
}

void AdvancedFirmwareDialog::finish_flash_thread()
{
    if (flash_thread_.joinable())
        flash_thread_.join();
    end_flash_thread();
}

void AdvancedFirmwareDialog::end_flash_thread()
{
    // The flash is over; a helper thread of its flasher that is still on its way out asks for
    // nothing.
    close_device_windows();
    // The tester is no longer being written: its handle closes and the quit is allowed again.
    if (flash_handle_) {
        try {
            flash_handle_->close();
        } catch (const std::exception& e) {
            updates_log().warning("关闭烧录连接失败: {}", e.what());
        }
    }
    flash_activity_.reset();
}

void AdvancedFirmwareDialog::close_device_windows()
{
    if (device_waits)
        device_waits->close(wait_tag_);
    else if (parent_window)
        parent_window->cancel_device_windows(wait_tag_);
}

std::optional<QString> AdvancedFirmwareDialog::select_bootloader_device(
    const std::vector<kvt::DevicePair>& devices)
{
    if (device_chooser)
        return device_chooser(devices);
    updates_log().warning("没有设备选择窗口，未选择Bootloader设备 (共 {} 个)", devices.size());
    return std::nullopt;
}

void AdvancedFirmwareDialog::show_debug_info()
{
    if (debug_info) {
        debug_info();
        return;
    }
    try {
        for (const auto& [port, description] : kvt::find_all_devices())
            updates_log().info("串口设备: {} ({})", port, description);
    } catch (const std::exception& e) {
        updates_log().warning("列出串口设备失败: {}", e.what());
    }
}

void AdvancedFirmwareDialog::close_dialog()
{
    if (is_flashing) {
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
    if (is_flashing) {
        close_dialog();
        return;
    }
    QDialog::reject();
}

void AdvancedFirmwareDialog::closeEvent(QCloseEvent* event)
{
    if (is_flashing) {
        event->ignore();
        close_dialog();
        return;
    }
    QDialog::closeEvent(event);
}

void RNLUpdates::run_advanced_firmware_dialog()
{
    AdvancedFirmwareDialog dialog(this, host_, advanced_flasher_options);
    // The tool's flasher threads ask for a bootloader device and the port listing through the
    // same windows as the update chooser's.
    const std::uint64_t tag = dialog.wait_tag();
    dialog.device_chooser = [this, tag](const std::vector<kvt::DevicePair>& devices) {
        return select_bootloader_device(devices, tag);
    };
    dialog.debug_info = [this, tag] { show_serial_devices_debug(tag); };
    dialog.device_waits = &runner_.waits();
    dialog.exec();
}
