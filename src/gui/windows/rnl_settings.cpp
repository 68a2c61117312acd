/*
 * Implements the system-settings dialog. The constructor builds the form and a fixed-size
 * frameless title bar. show() refills the two option boxes and the port list from the store and
 * the port enumerator, reveals the advanced controls only while Shift is held, then sizes and
 * centres the dialog. OK writes the port, the fixed baud rate and both options into the setting
 * and saves through the host's file notices. Each device button wraps one command in
 * run_device_command(), which sends it only when the host's current handle is a normal-mode
 * tester.
 */
#include "rnl_settings.h"

#include "file_notices.h"
#include "kvt_application.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "pd_varkel.h"
#include "qi_controls.h"
#include "rnl_custom.h"
#include "setting.h"
#include "theme.h"
#include "widget_helpers.h"

#include <QGuiApplication>
#include <QLayout>

#include <algorithm>

namespace {

using kvt::gui_windows_log;

} // namespace

RNLSettings::RNLSettings(kvt::Setting& setting, const QString& setting_file,
    kvt::MainWindowHost& host, std::shared_ptr<kvt::PortEnumerator> ports, QWidget* parent)
    : QDialog(parent), setting_(setting), setting_file_(setting_file), host_(host),
      ports_(ports ? std::move(ports) : kvt::port_enumerator()), shift_held_([] {
          // Shift is queried at each show(), not here, so it must be held at the moment the dialog
          // is opened.
          return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
      })
{
    ui.setupUi(this); // also connects the on_<widget>_<signal> slots
    frameless_ = new kvt::FramelessWindow(this);
    title_bar_ = kvt::install_dialog_title_bar(this, frameless_, tr("系统设置"));
    title_bar_->set_buttons_enabled(false);
    frameless_->set_resizable(false);
    frameless_->raise_title_bar();
}

RNLSettings::~RNLSettings() = default;

void RNLSettings::apply_theme(const kvt::ThemeChange& change)
{
    title_bar_->set_theme(change.base);
}

void RNLSettings::show()
{
    // The check boxes' handlers write the same values back.
    ui.checkBoxOutputWarn->setChecked(setting_.output_warning());
    ui.checkBoxSetLock->setChecked(setting_.lock_when_output());

    // The list is rebuilt on each show so that newly attached ports appear. Index 0 is always the
    // automatic entry.
    ui.comboBoxPort->clear();
    ui.comboBoxPort->addItem(tr("自动"));
    for (const kvt::PortInfo& p : ports_->ports())
        ui.comboBoxPort->addItem(p.port);
    const QString stored = setting_.comport();
    // findText gives -1 when the stored port is absent now, and 0 only for a port named like the
    // automatic entry. Both fall to 0; for example, a stored port that has since been unplugged
    // reads -1 and becomes 0.
    int index = stored.isEmpty() ? -1 : ui.comboBoxPort->findText(stored, Qt::MatchExactly);
    if (index < 1)
        index = 0; // the automatic entry also stands for an empty or absent port
    ui.comboBoxPort->setCurrentIndex(index);

    // Without a query function, Shift counts as not held.
    const bool advanced = shift_held_ && shift_held_();
    for (QWidget* w : { static_cast<QWidget*>(ui.btnSetMaxP), static_cast<QWidget*>(ui.spinBoxMaxP),
             static_cast<QWidget*>(ui.btnCali1), static_cast<QWidget*>(ui.btnCali2) })
        w->setVisible(advanced);
    // Min and max pin the height; the 60 px extra makes room for the four advanced controls.
    const int height = advanced ? kHeightWithShift : kHeight;
    // 303 px, or what the rows need (English button texts in the system's font).
    const int width = std::max(kWidth, layout() ? layout()->sizeHint().width() : 0);
    setMinimumSize(width, height);
    setMaximumSize(width, height);
    resize(width, height);

    kvt::center_window(this);
    QDialog::show();
}

void RNLSettings::save_settings()
{
    // The baud rate is overwritten with the constant on every save, whatever was stored before.
    setting_.set_baudrate(kSavedBaudrate);
    const int index = ui.comboBoxPort->currentIndex();
    // The automatic entry (0), or no selection (-1), stores an empty port.
    setting_.set_comport(index <= 0 ? QString() : ui.comboBoxPort->currentText());
    setting_.set_output_warning(ui.checkBoxOutputWarn->isChecked());
    setting_.set_lock_when_output(ui.checkBoxSetLock->isChecked());
    // Only a save that reports success is logged.
    if (host_.file_notices().save_settings(setting_, setting_file_, this))
        gui_windows_log().info("System settings saved: port '{}', baud rate {}", setting_.comport(),
            setting_.baudrate());
}

void RNLSettings::on_btnOk_clicked()
{
    // The values hold in memory either way; a save that failed has said so and is tried again
    // at the next save.
    save_settings();
    close();
}

void RNLSettings::on_checkBoxSetLock_stateChanged(int state)
{
    // A partially checked state also counts as on.
    setting_.set_lock_when_output(state != Qt::Unchecked);
}

void RNLSettings::on_checkBoxOutputWarn_stateChanged(int state)
{
    setting_.set_output_warning(state != Qt::Unchecked);
}

void RNLSettings::run_device_command(
    const QString& operation, const std::function<void(kvt::PDVarkel&)>& command)
{
    const kvt::DeviceHandlePtr api = host_.current_api();
    // A bootloader-mode handle offers no text commands.
    auto* device = dynamic_cast<kvt::PDVarkel*>(api.get());
    if (!device) {
        gui_windows_log().warning("{} refused: no tester in normal mode", operation);
        kvt::show_not_connected_box(this, operation);
        return;
    }
    // An exception from the command is logged and swallowed, so it never escapes into Qt's event
    // loop; the "sent" line is then skipped.
    try {
        command(*device);
        gui_windows_log().info("{} sent", operation);
    } catch (...) {
        kvt::log_unhandled_exception();
    }
}

void RNLSettings::on_btnSetMaxP_clicked()
{
    // The value is read at click time and captured by copy in the command.
    const double watts = ui.spinBoxMaxP->value();
    run_device_command(
        QStringLiteral("设置最大输出功率"), [watts](kvt::PDVarkel& d) { d.set_max_power(watts); });
}

void RNLSettings::on_btnEnableShortProtect_clicked()
{
    run_device_command(
        QStringLiteral("开启短路保护"), [](kvt::PDVarkel& d) { d.set_short_protect(true); });
}

void RNLSettings::on_btnDisableShortProtect_clicked()
{
    run_device_command(
        QStringLiteral("关闭短路保护"), [](kvt::PDVarkel& d) { d.set_short_protect(false); });
}

void RNLSettings::on_btnLockKey_clicked()
{
    run_device_command(
        QStringLiteral("锁定设备按键"), [](kvt::PDVarkel& d) { d.set_key_lock(true); });
}

void RNLSettings::on_btnUnlockKey_clicked()
{
    run_device_command(
        QStringLiteral("解锁设备按键"), [](kvt::PDVarkel& d) { d.set_key_lock(false); });
}

void RNLSettings::on_btnCali1_clicked()
{
    run_device_command(QStringLiteral("输出校准"), [](kvt::PDVarkel& d) { d.calibrate_output(); });
}

void RNLSettings::on_btnCali2_clicked()
{
    run_device_command(QStringLiteral("输入校准"), [](kvt::PDVarkel& d) { d.calibrate_input(); });
}
