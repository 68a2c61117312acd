// The system-settings dialog (`DialogSettings`): the fallback serial port, the two output
// options, and the tester's maintenance text commands sent through the main window's device
// handle. It edits `setting` and saves settings.json only on OK. Built once, without a parent,
// and prepared afresh by show(). GUI thread only.
#pragma once

#include "main_window_host.h"
#include "port_enumerator.h"
#include "settings_ui.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class CustomTitleBar;

namespace kvt {
class FramelessWindow;
class PDVarkel;
class Setting;
struct ThemeChange;
} // namespace kvt

class RNLSettings : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWidth = 303;
    static constexpr int kHeight = 400;
    static constexpr int kHeightWithShift = 460;
    /// The speed every OK stores for later normal-mode connections.
    static constexpr int kSavedBaudrate = 5120000;

    /// `setting_file` is where save_settings() writes; `ports` lists the ports offered.
    RNLSettings(kvt::Setting& setting, const QString& setting_file, kvt::MainWindowHost& host,
        std::shared_ptr<kvt::PortEnumerator> ports = kvt::port_enumerator(),
        QWidget* parent = nullptr);
    ~RNLSettings() override;

    /// Prepares the dialog from the settings and the ports present now, then shows it centred.
    /// Holding Shift reveals the maximum-power and calibration controls.
    void show();
    /// Writes the dialog's values into the settings and saves the file; a failed save keeps
    /// the old file and says so in a box (once until a save works again).
    void save_settings();

    CustomTitleBar* title_bar() const { return title_bar_; }

    /// Recolours the title bar; for the theme hooks.
    void apply_theme(const kvt::ThemeChange& change);

    /// Replaces the Shift-key query (tests).
    void set_shift_query(std::function<bool()> query) { shift_held_ = std::move(query); }

    Ui::DialogSettings ui;

public slots:
    // Connected by name by the form.
    void on_btnOk_clicked();
    void on_checkBoxSetLock_stateChanged(int state);
    void on_checkBoxOutputWarn_stateChanged(int state);
    void on_btnSetMaxP_clicked();
    void on_btnEnableShortProtect_clicked();
    void on_btnDisableShortProtect_clicked();
    void on_btnLockKey_clicked();
    void on_btnUnlockKey_clicked();
    void on_btnCali1_clicked();
    void on_btnCali2_clicked();

private:
    /// Runs a text command on a normal-mode handle; without one, the connection box.
    void run_device_command(
        const QString& operation, const std::function<void(kvt::PDVarkel&)>& command);

    kvt::Setting& setting_;
    QString setting_file_;
    kvt::MainWindowHost& host_;
    std::shared_ptr<kvt::PortEnumerator> ports_;
    kvt::FramelessWindow* frameless_;
    CustomTitleBar* title_bar_;
    std::function<bool()> shift_held_;
};
