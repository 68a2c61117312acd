// The update chooser's window, its buttons and its end states.
#include "auto_firmware_progress_dialog.h"

#include "firmware_images.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "prompts.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using kvt::updates_log;

// closing_allowed() compares against this text, so a cancel button showing this label is what
// marks an ended run as closable.
const QString kClose = QStringLiteral("关闭");
// This is the period of the visibility timer that brings back a hidden window while an update
// goes.
constexpr int kVisibilityMs = 2000;

QString button_style(const QString& color)
{
    return QStringLiteral(
        "QPushButton { background-color: %1; color: white; font-weight: bold; padding: 8px; }")
        .arg(color);
}

/// "准备就绪，点击'自动更新系统'、'自动更新内核'或'自动全更新'进行相应更新", from the table.
QString ready_text()
{
    // Each table row's chooser text is quoted and joined with '、'. The full-update name is added
    // by the format string, since it is not a table row.
    QStringList names;
    for (const kvt::FirmwareImage& image : kvt::firmware_images())
        names << QStringLiteral("'") + image.chooser.text + QStringLiteral("'");
    return QStringLiteral("准备就绪，点击%1或'自动全更新'进行相应更新")
        .arg(names.join(QStringLiteral("、")));
}

} // namespace

AutoFirmwareProgressDialog::AutoFirmwareProgressDialog(QWidget* parent)
    : QDialog(parent), status_label(new QLabel(ready_text(), this)),
      progress_bar(new QProgressBar(this)), log_text(new QTextEdit(this)),
      full_update_btn(new QPushButton(QStringLiteral("自动全更新"), this)),
      cancel_btn(new QPushButton(QStringLiteral("取消"), this)), visibility_timer(new QTimer(this))
{
    setWindowTitle(QStringLiteral("自动固件更新"));
    setModal(true);
    resize(500, 400);
    // The window is kept above other windows and has its context-help button removed.
    setWindowFlags((windowFlags() | Qt::WindowStaysOnTopHint) & ~Qt::WindowContextHelpButtonHint);

    status_label->setWordWrap(true);
    // Texts from the flasher may carry what the tester or the server sent: never rich text.
    status_label->setTextFormat(Qt::PlainText);
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    log_text->setReadOnly(true);
    log_text->setAcceptRichText(false);
    log_text->setMaximumHeight(200);
    full_update_btn->setStyleSheet(button_style(QStringLiteral("#9C27B0")));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_label);
    layout->addWidget(progress_bar);
    layout->addWidget(new QLabel(QStringLiteral("详细日志:"), this));
    layout->addWidget(log_text);
    auto* buttons = new QHBoxLayout;
    // One start button per image row, in table order.
    for (const kvt::FirmwareImage& image : kvt::firmware_images()) {
        auto* button = new QPushButton(image.chooser.text, this);
        button->setStyleSheet(button_style(image.chooser.color));
        buttons->addWidget(button);
        // The pairs are kept in table order so that image_button() and show_end_on_buttons() can
        // find each row's button by kind.
        image_buttons_.emplace_back(image.kind, button);
        // The kind is copied into the lambda, so each button reports its own row even after the
        // loop variable is gone.
        const QString kind = image.kind;
        connect(button, &QPushButton::clicked, this, [this, kind] { image_update_clicked(kind); });
    }
    // Either pointer stays null when the table has no row of that kind.
    start_btn = image_button(QStringLiteral("system"));
    kernel_btn = image_button(QStringLiteral("kernel"));
    buttons->addStretch();
    buttons->addWidget(full_update_btn);
    buttons->addWidget(cancel_btn);
    layout->addLayout(buttons);

    connect(full_update_btn, &QPushButton::clicked, this,
        &AutoFirmwareProgressDialog::full_update_clicked);
    connect(cancel_btn, &QPushButton::clicked, this, &AutoFirmwareProgressDialog::cancel_update);
    connect(
        visibility_timer, &QTimer::timeout, this, &AutoFirmwareProgressDialog::on_visibility_tick);

    // The ready text also becomes the first log line.
    append(status_label->text());
}

QPushButton* AutoFirmwareProgressDialog::image_button(const QString& kind) const
{
    // This is a linear search over the rows: the first button with a matching kind is returned,
    // and null when none matches.
    for (const auto& [k, button] : image_buttons_) {
        if (k == kind)
            return button;
    }
    return nullptr;
}

void AutoFirmwareProgressDialog::show_end_on_buttons(const QString& text, bool disable)
{
    for (const auto& [kind, button] : image_buttons_) {
        // Only rows whose chooser sets shows_end take the end text; the other rows keep their
        // label and enabled state.
        if (!kvt::firmware_image(kind).chooser.shows_end)
            continue;
        button->setText(text);
        if (disable)
            button->setEnabled(false);
    }
    full_update_btn->setText(text);
    if (disable)
        full_update_btn->setEnabled(false);
}

AutoFirmwareProgressDialog::~AutoFirmwareProgressDialog() = default;

void AutoFirmwareProgressDialog::reshow_if_hidden()
{
    // set_status, set_progress and append all call this, so every report brings back a window the
    // user hid.
    if (isHidden())
        show();
}

void AutoFirmwareProgressDialog::set_status(const QString& text)
{
    reshow_if_hidden();
    status_label->setText(text);
    append(text);
}

void AutoFirmwareProgressDialog::set_progress(int value)
{
    reshow_if_hidden();
    // Values outside the range are dropped rather than clamped; for example, 150 leaves the bar at
    // its last value.
    if (value >= 0 && value <= 100)
        progress_bar->setValue(value);
}

void AutoFirmwareProgressDialog::append(const QString& text)
{
    reshow_if_hidden();
    // Inserted as plain text: texts from the tester or the server are never markup.
    QTextCursor cursor(log_text->document());
    cursor.movePosition(QTextCursor::End);
    // A new block is added only after existing text, so the first line does not start with an
    // empty line.
    if (!log_text->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(QStringLiteral("[")
        + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") + text);
    QScrollBar* bar = log_text->verticalScrollBar();
    // This scrolls to the bottom so the newest line stays in view.
    bar->setValue(bar->maximum());
}

void AutoFirmwareProgressDialog::show()
{
    QDialog::show();
    // The window is raised and activated so that a re-shown window comes forward and takes focus.
    raise();
    activateWindow();
}

void AutoFirmwareProgressDialog::enter_updating(QPushButton* button, const QString& busy_text)
{
    button->setEnabled(false);
    button->setText(busy_text);
    cancel_btn->setText(QStringLiteral("停止"));
    // From here the timer ticks every 2 s until set_complete, set_error or a stop stops it.
    visibility_timer->start(kVisibilityMs);
}

void AutoFirmwareProgressDialog::image_update_clicked(const QString& kind)
{
    QPushButton* button = image_button(kind);
    // A click while an update goes, or for a kind without a button, does nothing.
    if (is_updating() || !button)
        return;
    const kvt::ChooserButton& row = kvt::firmware_image(kind).chooser;
    enter_updating(button, row.busy);
    // Only rows with resets_bar set show and zero the bar; other rows keep its current value.
    if (row.resets_bar) {
        progress_bar->setVisible(true);
        progress_bar->setValue(0);
    }
    append(row.log);
    set_status(row.status);
    // The callback starts the actual update. Without one, only an error is logged and the button
    // stays disabled with its busy text.
    if (image_callback)
        image_callback(kind);
    else
        updates_log().error("没有设置{}更新的回调", kind);
}

void AutoFirmwareProgressDialog::start_update()
{
    image_update_clicked(QStringLiteral("system"));
}

void AutoFirmwareProgressDialog::kernel_update_clicked()
{
    image_update_clicked(QStringLiteral("kernel"));
}

void AutoFirmwareProgressDialog::full_update_clicked()
{
    if (is_updating())
        return;
    enter_updating(full_update_btn, QStringLiteral("全更新中..."));
    progress_bar->setVisible(true);
    progress_bar->setValue(0);
    append(QStringLiteral("开始自动全更新..."));
    set_status(QStringLiteral("正在启动全更新流程..."));
    if (full_update_callback)
        full_update_callback();
    else
        updates_log().error("没有设置全更新的回调");
}

void AutoFirmwareProgressDialog::set_complete()
{
    is_completed = true;
    visibility_timer->stop();
    // set_progress(100) also re-shows the window if it was hidden.
    set_progress(100);
    append(QStringLiteral("自动固件更新完成！"));
    // The buttons stay enabled on success, unlike after an error or a stop, which disable them.
    show_end_on_buttons(QStringLiteral("完成"), false);
    cancel_btn->setText(kClose);
}

void AutoFirmwareProgressDialog::set_error(const QString& text)
{
    // Unlike set_complete, this leaves is_completed false, so closing is allowed only because the
    // cancel button shows the close label.
    visibility_timer->stop();
    append(QStringLiteral("错误: ") + text);
    show_end_on_buttons(QStringLiteral("更新失败"), true);
    cancel_btn->setText(kClose);
}

bool AutoFirmwareProgressDialog::closing_allowed() const
{
    return is_completed || cancel_btn->text() == kClose;
}

void AutoFirmwareProgressDialog::mark_stopped()
{
    // Setting is_cancelled stops on_visibility_tick from re-showing the window.
    is_cancelled = true;
    append(QStringLiteral("用户停止了正在进行的固件更新"));
}

void AutoFirmwareProgressDialog::stop_without_question()
{
    // When no update goes there is nothing to stop, and the buttons keep their state.
    if (!is_updating())
        return;
    mark_stopped();
    visibility_timer->stop();
    show_end_on_buttons(QStringLiteral("已停止"), true);
    cancel_btn->setText(kClose);
}

void AutoFirmwareProgressDialog::cancel_update()
{
    // The cases are checked in order: an ended run closes the window, a running update asks before
    // stopping and keeps the window open, and otherwise the cancel callback runs and the window
    // closes.
    if (closing_allowed()) {
        accept();
        return;
    }
    if (is_updating()) {
        if (!kvt::ask_yes_no(this, QStringLiteral("确认停止"),
                QStringLiteral("确定要停止正在进行的固件更新吗？"), QMessageBox::No))
            return;
        stop_without_question();
        // The window stays open after a stop, and since its cancel button now reads the close
        // label, a second click accepts it.
        if (stop_callback)
            stop_callback();
        return;
    }
    if (cancel_callback)
        cancel_callback();
    accept();
}

void AutoFirmwareProgressDialog::reject()
{
    // Escape and other rejects go through cancel_update unless the run is over, so they ask the
    // same question before stopping.
    if (closing_allowed()) {
        QDialog::reject();
        return;
    }
    cancel_update();
}

void AutoFirmwareProgressDialog::closeEvent(QCloseEvent* event)
{
    if (closing_allowed()) {
        event->accept();
        return;
    }
    if (is_updating()) {
        // Unlike cancel_update, a yes here also closes the window, and the stop callback runs
        // after the event has been accepted.
        if (!kvt::ask_yes_no(this, QStringLiteral("确认停止"),
                QStringLiteral("固件更新正在进行中，确定要停止并关闭吗？"), QMessageBox::No)) {
            event->ignore();
            return;
        }
        // The visibility timer may go on: a stopped window is never re-shown by it.
        mark_stopped();
        event->accept();
        if (stop_callback)
            stop_callback();
        return;
    }
    if (cancel_callback)
        cancel_callback();
    event->accept();
}

void AutoFirmwareProgressDialog::on_visibility_tick()
{
    // The window is re-shown only while an update goes that is neither completed nor stopped.
    // is_updating comes from the creator's callback, so an update that ends there also ends the
    // re-showing.
    if (is_updating() && !is_completed && !is_cancelled && isHidden())
        show();
}
