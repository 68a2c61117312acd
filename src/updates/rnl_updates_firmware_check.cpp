// The firmware button's ways in: the advanced tool (Shift), the firmware version check, and the
// confirmed update that every Yes of the check leads to, each asking the tester's reservation.
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "prompts.h"
#include "rnl_updates.h"
#include "updates_ui.h"

#include <QGuiApplication>
#include <QPushButton>

#include <exception>

namespace {

using kvt::updates_log;

} // namespace

void RNLUpdates::update_firmware()
{
    // Exactly Shift: Shift together with Ctrl or Alt starts the ordinary check.
    if (QGuiApplication::keyboardModifiers() == Qt::ShiftModifier) {
        try {
            show_advanced_firmware_dialog();
        } catch (const std::exception& e) {
            updates_log().error("无法打开高级固件界面: {}", e.what());
            kvt::critical(this, QStringLiteral("错误"),
                QStringLiteral("无法打开高级固件界面: ") + QString::fromUtf8(e.what()));
        }
        return;
    }
    check_firmware_version_before_update();
}

void RNLUpdates::refuse_busy()
{
    const QString text = reservation_.busy_text();
    updates_log().warning("设备正被占用: {}", text);
    kvt::warning(this, QStringLiteral("设备正忙"), text);
}

void RNLUpdates::show_advanced_firmware_dialog()
{
    // The tool writes the tester by hand: never beside an update that has it.
    if (reservation_.lent()) {
        refuse_busy();
        return;
    }
    if (advanced_tool_)
        advanced_tool_(this);
}

void RNLUpdates::_start_confirmed_firmware_update()
{
    try {
        updates_log().info("开始固件更新流程");
        // The update still going (a full update waits for its tester with the button enabled)
        // ends first: its chooser goes, and two flashers must never share one tester.
        if (chooser_.update_in_progress()) {
            if (AutoFirmwareProgressDialog* chooser = chooser_.auto_firmware_progress)
                chooser->stop_without_question();
            chooser_.stop_running_update();
        }
        // A hand-over still waiting is replaced by this one; the advanced tool's flash is not.
        reservation_.give_back(handover_loan_);
        handover_loan_ = 0;
        const quint64 loan =
            port_handover_.hand_over(kvt::TesterReservation::User::handover, [this](quint64 loan) {
                // The chooser's own starts take the tester from here.
                reservation_.give_back(loan);
                handover_loan_ = 0;
                chooser_.start_auto_firmware_update();
            });
        if (!loan) {
            refuse_busy();
            return;
        }
        handover_loan_ = loan;
        // No second start while the port settles; the chooser's opening gives the button back.
        ui->btnFWupdatekKey->setEnabled(false);
    } catch (const std::exception& e) {
        updates_log().error("开始固件更新时发生错误：{}", e.what());
        kvt::critical(this, QStringLiteral("固件更新错误"),
            QStringLiteral("开始固件更新时发生错误：") + QString::fromUtf8(e.what()));
    }
}
