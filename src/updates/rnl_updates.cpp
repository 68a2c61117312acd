#include "rnl_updates.h"

#include "advanced_firmware_dialog.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "updates_ui.h"

#include <QCloseEvent>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <exception>

namespace {

using kvt::updates_log;

} // namespace

RNLUpdates::RNLUpdates(kvt::UpdatesHost* host, const QString& version,
    const kvt::UpdateServerConfig& server, const UpdatesTimings& timings, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::DialogUpdates>()), current_version(version),
      host_(host), server_(server), timings_(timings), firmware_check_(this, host, server, timings),
      port_handover_(host, timings, reservation_),
      chooser_(this, port_handover_, reservation_, server)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("软件/固件更新"));
    setModal(true);
    connect(ui->pushButton, &QPushButton::clicked, this, &RNLUpdates::handle_update_button);
    connect(ui->btnFWupdatekKey, &QPushButton::clicked, this, &RNLUpdates::update_firmware);
    connect(ui->btnOk, &QPushButton::clicked, this, &RNLUpdates::close);
    ui->label_3->setText(current_version);
    firmware_check_.set_confirmed([this] { _start_confirmed_firmware_update(); });
    advanced_flasher_options.server = server_;
    chooser_.set_firmware_button(ui->btnFWupdatekKey);
    // The hand-over quiets the port: the version check's reply is no longer awaited.
    connect(&port_handover_, &kvt::PortHandover::quieting, &firmware_check_,
        &kvt::FirmwareVersionCheck::stop_timers);
    // Closing the dialog ends an update that is still going.
    connect(this, &QDialog::finished, &chooser_, &kvt::UpdateChooser::handle_updates_dialog_closed);
    advanced_tool_ = [this](QWidget*) { run_advanced_firmware_dialog(); };
}

RNLUpdates::~RNLUpdates()
{
    // An advanced tool still open goes first: it gives its loan back to the reservation here.
    for (AdvancedFirmwareDialog* tool : findChildren<AdvancedFirmwareDialog*>())
        delete tool;
    chooser_.shutdown();
}

void RNLUpdates::run_advanced_firmware_dialog()
{
    AdvancedFirmwareDialog dialog(this, host_, advanced_flasher_options);
    dialog.exec();
}

void RNLUpdates::show()
{
    QDialog::show();
    // Changing the flags of a visible window hides it: show it again.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    QDialog::show();
    raise();
    activateWindow();
}

void RNLUpdates::drop_waiting_handover()
{
    // A hand-over still waiting must not open the chooser after the close; its start had
    // taken the firmware button, which the next opening of the window needs.
    reservation_.give_back(handover_loan_);
    handover_loan_ = 0;
    if (!chooser_.update_in_progress())
        ui->btnFWupdatekKey->setEnabled(true);
}

void RNLUpdates::restore_main_window()
{
    try {
        port_handover_._restore_main_window_state();
    } catch (const std::exception& e) {
        updates_log().error("关闭更新窗口时恢复主窗口失败: {}", e.what());
    }
}

bool RNLUpdates::close()
{
    drop_waiting_handover();
    restore_main_window();
    return QDialog::close();
}

void RNLUpdates::closeEvent(QCloseEvent* event)
{
    drop_waiting_handover();
    restore_main_window();
    QDialog::closeEvent(event);
    event->accept(); // the window always closes
}
