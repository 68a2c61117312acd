// The main window as the updates dialog sees it (kvt::UpdatesHost), and the button that opens
// the dialog.
#include "main_window_updates.h"
#include "mainwindow_ui.h"
#include "rnl_custom.h"
#include "rnl_mainwindow.h"
#include "rnl_thread.h"
#include "rnl_updates.h"
#include "widget_helpers.h"

void RNLMainwindow::set_api_handle(std::shared_ptr<kvt::DeviceHandle> handle)
{
    cancel_pending_connect(); // what the updates put here is not to be replaced by it
    if (api == handle)
        return;
    // The old handle's protocol object must not call into the window any more.
    if (api)
        detach_callbacks(api);
    api = std::move(handle);
    // Whatever the updates dialog puts here is not a connection the window shows.
    emit_connection_state(kvt::ConnectionState::disconnected);
}

void RNLMainwindow::stop_timers()
{
    // The hand-over before a firmware update: nothing is measured from here on, and a connect
    // still settling goes no further (the hand-over takes its handle when it is `api`).
    cancel_pending_connect();
    stopMyTimer();
    show_zero_readouts();
}

void RNLMainwindow::set_thread_api(std::shared_ptr<kvt::DeviceHandle> handle)
{
    rnl_thread->set_api(std::move(handle));
}

void RNLMainwindow::set_connection_label(const QString& text)
{
    ui->labelConnectState->setText(text);
}

void RNLMainwindow::set_connection_label_color(const QString& color)
{
    kvt::set_color(ui->labelConnectState, color);
}

void RNLMainwindow::set_connection_label_style_sheet(const QString& style_sheet)
{
    ui->labelConnectState->setStyleSheet(style_sheet);
}

void RNLMainwindow::show_disconnected_title()
{
    title_bar_->set_name(tr("KVT  无线充电测试仪上位机") + QLatin1Char(' ') + ctx.VERSION);
}

std::optional<QString> RNLMainwindow::theme_color(const QString& key)
{
    if (const std::optional<kvt::PaletteColor> color = setting.get_color(key))
        return color->css();
    return std::nullopt;
}

void connect_updates_dialog(RNLMainwindow& window, RNLUpdates& dialog)
{
    RNLUpdates* updates = &dialog;
    RNLMainwindow* w = &window;
    dialog.handover_setup_provider = [w] { return w->handover_setup(); };
    // While the tester is lent to a flash (the chooser's updates, the advanced tool's), the
    // program's own quit for an update waits.
    w->set_update_flash_running([updates = QPointer<RNLUpdates>(updates)] {
        return updates && updates->reservation().lent();
    });
    QObject::connect(
        window.ui->btnUpdatings, &QPushButton::clicked, updates, [updates] { updates->show(); });
}
