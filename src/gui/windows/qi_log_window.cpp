/*
 * Shows a non-modal, frameless, dark log of a Qi protocol analyser session, with coloured,
 * time-stamped entries. add_log and _add_log_with_timestamp only queue entries and start a
 * single-shot timer. flush_log then writes the batch into the text view in one edit block, updates
 * the line count and auto-scrolls. Starting an analysis asks the host for data requests, sets a
 * traffic callback on a PDVarkel handle and turns on the protocol's is_updating. The handle is
 * held weakly so that stopping, a connection change or destruction can undo both. Device lines
 * with "->" or "<-" become ASK or FSK entries carrying the device's own time.
 */
#include "qi_log_window.h"

#include "file_notices.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "kvt_protocol.h"
#include "kvt_protocol_numbers.h"
#include "pd_varkel.h"
#include "rnl_custom.h"
#include "widget_helpers.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTime>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace {

using kvt::gui_windows_log;

const QString kTitle = QStringLiteral("Qi协议分析仪日志");
const QString kStartText = QStringLiteral("开启协议分析");
const QString kStopText = QStringLiteral("停止协议分析");

QString now_text()
{
    // QTime carries milliseconds only, so later digits are already dropped.
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString error_text(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

QiLogWindow::QiLogWindow(kvt::MainWindowHost& host, QWidget* parent) : QDialog(parent), host_(host)
{
    setWindowTitle(kTitle);
    setModal(false);

    frameless_ = new kvt::FramelessWindow(this);
    // Fixed dark style: theme switches leave this window alone.
    title_bar = kvt::install_dialog_title_bar(this, frameless_, kTitle);

    auto* layout = new QVBoxLayout(this);
    auto* room = new QLabel(this); // under the title bar
    room->setFixedHeight(25);
    layout->addWidget(room);

    auto* tools = new QHBoxLayout();
    btn_clear = new QPushButton(QStringLiteral("清空日志"), this);
    btn_save = new QPushButton(QStringLiteral("保存日志"), this);
    // Auto-scroll starts on; flush_log reads it on every batch.
    checkbox_auto_scroll = new QCheckBox(QStringLiteral("自动滚动"), this);
    checkbox_auto_scroll->setChecked(true);
    btn_start_protocol = new QPushButton(kStartText, this);
    for (QWidget* w : std::initializer_list<QWidget*> {
             btn_clear, btn_save, checkbox_auto_scroll, btn_start_protocol }) {
        w->setFont(global_font());
        tools->addWidget(w);
    }
    tools->addStretch();
    layout->addLayout(tools);

    log_text = new QPlainTextEdit(this);
    log_text->setReadOnly(true);
    log_text->setFont(QFont(QStringLiteral("Consolas"), 9));
    log_text->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: #1e1e1e; color: #ffffff; "
                       "border: 1px solid #3c3c3c; selection-background-color: #0078d4; }"));
    layout->addWidget(log_text);

    auto* status = new QHBoxLayout();
    status_label = new QLabel(QStringLiteral("准备就绪"), this);
    line_count_label = new QLabel(QStringLiteral("行数: 0"), this);
    for (QLabel* l : { status_label, line_count_label }) {
        l->setFont(global_font());
        l->setTextFormat(Qt::PlainText); // holds a file name after saving
    }
    status->addWidget(status_label);
    status->addStretch();
    status->addWidget(line_count_label);
    layout->addLayout(status);
    frameless_->raise_title_bar();

    // The first queued entry starts the timer, and entries arriving before it fires join the same
    // batch.
    flush_timer_.setSingleShot(true);
    flush_timer_.setInterval(kFlushIntervalMs);
    connect(&flush_timer_, &QTimer::timeout, this, &QiLogWindow::flush_log);

    connect(btn_clear, &QPushButton::clicked, this, &QiLogWindow::clear_log);
    connect(btn_save, &QPushButton::clicked, this, &QiLogWindow::save_log);
    connect(
        btn_start_protocol, &QPushButton::clicked, this, &QiLogWindow::toggle_protocol_analysis);
    // Any state change while an analysis runs stops it (see handle_connection_state_changed).
    connect(&host_.connection_events(), &kvt::ConnectionEvents::connection_state_changed, this,
        &QiLogWindow::handle_connection_state_changed);

    // This entry is only queued; it appears at the first flush.
    add_log(QStringLiteral("Qi协议分析仪日志启动"));
}

QiLogWindow::~QiLogWindow()
{
    // The handle may outlive this window: take our callback back from it.
    release_analysed_handle();
}

QString QiLogWindow::level_color(const QString& level)
{
    // The level must match exactly, case included. Unknown levels get white, the same as INFO.
    static const std::pair<const char*, const char*> colours[] = {
        { "INFO", "#ffffff" },
        { "WARNING", "#ffcc00" },
        { "ERROR", "#ff4444" },
        { "DEBUG", "#888888" },
        { "SUCCESS", "#00ff88" },
        { "ASK", "#00aaff" },
        { "FSK", "#ff9900" },
    };
    for (const auto& c : colours) {
        if (level == QLatin1String(c.first))
            return QString::fromLatin1(c.second);
    }
    return QStringLiteral("#ffffff");
}

void QiLogWindow::show_log_window()
{
    // The first show centres the window and adds two start entries. Later calls only raise it,
    // until it is hidden and shown again.
    if (!isVisible()) {
        show();
        kvt::center_window(this, 800, 600);
        add_log(QStringLiteral("Qi协议分析仪启动"));
        add_log(QStringLiteral("点击'开启协议分析'按钮开始实时分析"));
    } else {
        activateWindow();
        raise();
    }
}

void QiLogWindow::toggle_protocol_analysis()
{
    if (protocol_analysis_active_)
        stop_protocol_analysis();
    else
        start_protocol_analysis();
}

void QiLogWindow::start_protocol_analysis()
{
    const std::shared_ptr<kvt::DeviceHandle> api = host_.current_api();
    // Without a device only an error entry is added; the analysis state stays as it was.
    if (!api) {
        add_log(QStringLiteral("错误: 设备未连接"), QStringLiteral("ERROR"));
        return;
    }
    try {
        add_log(QStringLiteral("正在开启协议分析..."));

        const double data_ms = host_.sample_interval_ms();
        // A failing data request only logs a warning, and the rest of the start goes on.
        try {
            host_.start_data_request(data_ms);
            add_log(QStringLiteral("数据请求已启动，频率: %1ms").arg(kvt::decimal_qstring(data_ms)),
                QStringLiteral("SUCCESS"));
        } catch (const std::exception& e) {
            add_log(QStringLiteral("启动数据请求失败: %1").arg(error_text(e)),
                QStringLiteral("WARNING"));
        }

        auto* varkel = dynamic_cast<kvt::PDVarkel*>(api.get());
        if (varkel) {
            // The callback checks the guarded pointer, so a line arriving after this window is
            // deleted is dropped.
            const QPointer<QiLogWindow> self(this);
            varkel->kvt_set_output_callback([self](const QString& line) {
                if (self)
                    self->on_protocol_data(line);
            });
            // The handle is remembered whenever either hook is set, so release_analysed_handle can
            // undo whichever was done.
            analysed_handle_ = api;
            add_log(QStringLiteral("协议输出回调已设置"), QStringLiteral("SUCCESS"));
        }
        if (kvt::KVTProtocol* protocol = api->kvt_protocol()) {
            protocol->is_updating = true;
            analysed_handle_ = api;
            add_log(QStringLiteral("协议数据更新已启用"), QStringLiteral("SUCCESS"));
        }
        // Only a PDVarkel handle sends the start command and marks the analysis active. Otherwise
        // the window stays inactive, and a remembered handle can still have is_updating cleared
        // later.
        if (varkel) {
            varkel->kvt_start_protocol();
            add_log(QStringLiteral("协议分析启动命令已发送"), QStringLiteral("SUCCESS"));
            set_analysis_active(true);
        } else {
            add_log(QStringLiteral("错误: 未找到协议启动方法"), QStringLiteral("ERROR"));
        }
    } catch (const std::exception& e) {
        add_log(QStringLiteral("启动协议分析失败: %1").arg(error_text(e)), QStringLiteral("ERROR"));
    }
}

void QiLogWindow::stop_protocol_analysis()
{
    const std::shared_ptr<kvt::DeviceHandle> api = host_.current_api();
    if (!api) {
        add_log(QStringLiteral("错误: 设备未连接"), QStringLiteral("ERROR"));
        return;
    }
    try {
        add_log(QStringLiteral("正在停止协议分析..."));
        try {
            host_.stop_data_request();
            add_log(QStringLiteral("数据请求已停止"), QStringLiteral("SUCCESS"));
        } catch (const std::exception& e) {
            add_log(QStringLiteral("停止数据请求失败: %1").arg(error_text(e)),
                QStringLiteral("WARNING"));
        }
        // Both hooks are cleared on the current handle, whichever handle started them.
        if (kvt::KVTProtocol* protocol = api->kvt_protocol())
            protocol->is_updating = false;
        if (auto* varkel = dynamic_cast<kvt::PDVarkel*>(api.get()))
            varkel->kvt_set_output_callback(nullptr);
        // The remembered handle is forgotten only if it is this one; a different remembered handle
        // stays.
        if (analysed_handle_.lock() == api)
            analysed_handle_.reset();
        // The window is marked inactive even when stopping the data request failed.
        set_analysis_active(false);
        add_log(QStringLiteral("协议分析已停止"), QStringLiteral("SUCCESS"));
    } catch (const std::exception& e) {
        add_log(QStringLiteral("停止协议分析失败: %1").arg(error_text(e)), QStringLiteral("ERROR"));
    }
}

void QiLogWindow::on_protocol_data(const QString& line)
{
    try {
        // The time is the text before the arrow, and the bytes are what follows the arrow and its
        // space. For example, "12.345-> 05 01" gives time "12.345" and bytes "05 01". A missing
        // match throws, and the outer catch turns that into an error entry.
        const auto split = [&line](const QString& arrow, QString& time, QString& bytes) {
            const int at = line.indexOf(arrow);
            if (at < 0)
                throw std::runtime_error(("no \"" + arrow.toStdString() + "\" in the line"));
            time = line.left(at);
            bytes = line.mid(at + arrow.size());
        };
        QString time;
        QString bytes;
        // "->" is tested first, so a line with both arrows counts as ASK. A "->" without a
        // following space makes split throw.
        if (line.contains(QLatin1String("->"))) {
            split(QStringLiteral("-> "), time, bytes);
            _add_log_with_timestamp(
                QStringLiteral("RX-> TX: ") + bytes, QStringLiteral("ASK"), time);
        } else if (line.contains(QLatin1String("<-"))) {
            split(QStringLiteral("<- "), time, bytes);
            _add_log_with_timestamp(
                QStringLiteral("TX-> RX: ") + bytes, QStringLiteral("FSK"), time);
        } else {
            add_log(QStringLiteral("协议数据: ") + line, QStringLiteral("DEBUG"));
        }
    } catch (const std::exception& e) {
        add_log(QStringLiteral("处理协议数据失败: %1").arg(error_text(e)), QStringLiteral("ERROR"));
    }
}

void QiLogWindow::add_log(const QString& message, const QString& level)
{
    _add_log_with_timestamp(message, level, now_text());
}

void QiLogWindow::_add_log_with_timestamp(
    const QString& message, const QString& level, const QString& time)
{
    // Queued and written in batches: a busy link must not cost a layout and a scroll per entry.
    pending_.push_back({ time, level, message });
    // Counts queued entries, so the count label can run ahead of the view until the next flush.
    ++log_lines_;
    if (!flush_timer_.isActive())
        flush_timer_.start();
}

void QiLogWindow::flush_log()
{
    // clear_log and save_log also call this directly, so the pending timeout is cancelled to avoid
    // a second, empty pass.
    flush_timer_.stop();
    if (pending_.empty())
        return;

    QTextCharFormat plain;
    QTextCharFormat time_format;
    time_format.setForeground(QColor(QStringLiteral("#888888")));

    QTextCursor cursor(log_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // The first entry fills the empty document's existing block. Every later entry opens a new
    // block, so no empty first line appears.
    bool first = log_text->document()->isEmpty();
    for (const Entry& entry : pending_) {
        // Plain text in colour, never markup: paths, error texts and device data stay text.
        if (!first)
            cursor.insertBlock();
        first = false;
        const QColor colour(level_color(entry.level));
        QTextCharFormat level_format;
        level_format.setForeground(colour);
        level_format.setFontWeight(QFont::Bold);
        QTextCharFormat message_format;
        message_format.setForeground(colour);
        // Each entry reads "[time] [LEVEL] message", with the time grey, the level bold and both
        // the level and the message in the level's colour.
        cursor.insertText(QLatin1Char('[') + entry.time + QLatin1Char(']'), time_format);
        cursor.insertText(QStringLiteral(" "), plain);
        cursor.insertText(QLatin1Char('[') + entry.level + QLatin1Char(']'), level_format);
        cursor.insertText(QStringLiteral(" "), plain);
        cursor.insertText(entry.message, message_format);
    }
    cursor.endEditBlock();
    pending_.clear();

    line_count_label->setText(QStringLiteral("行数: %1").arg(log_lines_));
    if (checkbox_auto_scroll->isChecked()) {
        QScrollBar* bar = log_text->verticalScrollBar();
        // Only when checked; otherwise the reader's scroll position is kept.
        bar->setValue(bar->maximum());
    }
}

void QiLogWindow::clear_log()
{
    // Queued entries are dropped before they are written. After the "cleared" entry is flushed at
    // once, the count reads 1.
    pending_.clear();
    flush_timer_.stop();
    log_text->clear();
    log_lines_ = 0;
    line_count_label->setText(QStringLiteral("行数: 0"));
    add_log(QStringLiteral("日志已清空"));
    flush_log();
}

void QiLogWindow::save_log()
{
    // The proposed name carries the local time as yyyyMMdd_HHmmss.
    const QString proposed =
        QStringLiteral("kvt_qi_protocol_log_%1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")));
    const QString path = kvt::get_save_file_name(this, QStringLiteral("保存日志"), proposed,
        QStringLiteral("文本文件 (*.txt);;所有文件 (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;

    // Flushing first puts entries still queued into the saved text.
    flush_log();
    QString text = log_text->toPlainText();
#ifdef Q_OS_WIN
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
#endif
    // Written whole or not at all: a failed save leaves an older file as it was.
    const kvt::files::WriteError e = kvt::files::replace_file(path, text.toUtf8());
    if (e.failed()) {
        gui_windows_log().error("Saving the Qi log to {} failed: {}", path, e.log_text());
        // Newlines in the error description become a full-width colon, so the error stays on one
        // log line.
        add_log(QStringLiteral("保存日志失败: %1")
                    .arg(kvt::FileNotices::describe(e).replace(
                        QLatin1Char('\n'), QStringLiteral("："))),
            QStringLiteral("ERROR"));
        status_label->setText(QStringLiteral("保存失败"));
        return;
    }
    // The log gets the full path and the status only the file name. This entry comes after the
    // save, so the file does not contain it.
    add_log(QStringLiteral("日志已保存到: %1").arg(path), QStringLiteral("SUCCESS"));
    status_label->setText(QStringLiteral("日志已保存: %1").arg(QFileInfo(path).fileName()));
}

void QiLogWindow::handle_connection_state_changed(kvt::ConnectionState)
{
    // Ignored while no analysis runs; any new state value stops a running one.
    if (!protocol_analysis_active_)
        return;
    // The handle that carried the analysis is gone or replaced; a new one has no traffic
    // callback, so say that the analysis is off instead of showing it running.
    release_analysed_handle();
    set_analysis_active(false);
    add_log(QStringLiteral("设备连接已改变，协议分析已停止"), QStringLiteral("WARNING"));
    status_label->setText(QStringLiteral("协议分析已停止"));
}

void QiLogWindow::set_analysis_active(bool active)
{
    protocol_analysis_active_ = active;
    btn_start_protocol->setText(active ? kStopText : kStartText);
}

void QiLogWindow::release_analysed_handle()
{
    const std::shared_ptr<kvt::DeviceHandle> handle = analysed_handle_.lock();
    // The handle is forgotten first. If it has already expired there is nothing to undo.
    analysed_handle_.reset();
    if (!handle)
        return;
    if (kvt::KVTProtocol* protocol = handle->kvt_protocol())
        protocol->is_updating = false;
    if (auto* varkel = dynamic_cast<kvt::PDVarkel*>(handle.get()))
        varkel->kvt_set_output_callback(nullptr);
}
