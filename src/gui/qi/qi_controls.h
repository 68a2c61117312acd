// The Qi controls of the main window's tab pages: load type, FOD offset, factory reset,
// protocol switch, live power request and single Qi packets. Each handler checks the device
// handle, scales the form's values and sends one frame through the handle's protocol object;
// the user learns the outcome from a standard message box (parented to the main window, not
// translated). The main window owns one and connects nothing itself: the constructor wires the
// controls. GUI thread only.
#pragma once

#include "main_window_host.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QWidget;

namespace kvt {

/// The Qi page's and the load group's widgets, by their form names; the main window fills
/// them from its form.
struct QiWidgets
{
    QRadioButton* inter_eload_rb = nullptr;
    QRadioButton* ext_eload_rb = nullptr;
    QComboBox* set_protocol_cb = nullptr;
    QPushButton* set_protocol_bt = nullptr;
    QLineEdit* set_volta_ld = nullptr;
    QLineEdit* set_current_ld = nullptr;
    QPushButton* set_power_data_bt = nullptr;
    QSpinBox* send_ce_sp = nullptr;
    QPushButton* send_ce_bt = nullptr;
    QComboBox* send_ept_cb = nullptr;
    QPushButton* send_ept_bt = nullptr;
    QPushButton* send_bat_full_bt = nullptr;
    QLineEdit* protocol_data_ld = nullptr;
    QPushButton* protocol_send_data_bt = nullptr;
    QSlider* set_fod_offset_Slider = nullptr;
    QLabel* fod_offset_lb = nullptr;
    QPushButton* set_fod_offset_bt = nullptr;
    QPushButton* factor_reset_bt = nullptr;
    QPushButton* start_auto_test_bt = nullptr;
};

/// The connection guard shared by the Qi and compensation controls: without a device handle a
/// warning box asks the user to connect first ("请先连接KVT设备后再进行{operation}。…") and the
/// result is false. A bootloader-mode handle passes.
bool check_device_connection(
    MainWindowHost& host, const QString& operation = QStringLiteral("操作"));
/// The same box parented to `parent` (for windows of their own, like the settings dialog).
void show_not_connected_box(QWidget* parent, const QString& operation);

/// One entry of the protocol chooser: the code sent and the name the success box shows.
struct QiProtocolChoice
{
    int code;
    const char* name;
};

/// The protocol chooser's entries by combo index (code 0x11 is never sent).
const std::vector<QiProtocolChoice>& qi_protocol_choices();
/// The End Power Transfer codes by combo index.
const std::vector<int>& qi_ept_codes();

class QiControls : public QObject
{
    Q_OBJECT

public:
    /// Puts the two load-type buttons in `eload_button_group` (internal selected, nothing sent),
    /// gives the FOD slider its range and start value 500, and connects the controls.
    QiControls(const QiWidgets& ui, MainWindowHost& host, QObject* parent = nullptr);

    QButtonGroup* eload_button_group() const { return eload_button_group_; }

    /// The connection guard (see check_device_connection).
    bool _check_device_connection(const QString& operation = QStringLiteral("操作"));

    // Handlers, connected by the constructor.
    void on_eload_selection_changed(QAbstractButton* button);
    void on_fod_offset_slider_changed(int value);
    void on_set_fod_offset_clicked();
    void on_factory_reset_clicked();
    void on_set_protocol_clicked();
    void on_set_power_data_clicked();
    void on_send_ce_clicked();
    void on_send_ept_clicked();
    void on_protocol_send_data_clicked();
    void on_send_bat_full_clicked();
    void on_start_auto_test_clicked();

    /// The two branches of the live power request.
    void _set_custom_power_data();
    void reset_to_default_power_control();

private:
    void wire();
    QWidget* parent_window();
    /// True when a combo `index` lies in a table of `size` entries (an empty combo gives -1);
    /// otherwise a warning box "选择错误" with `text` (%1 the index) and false.
    bool index_in_table(int index, std::size_t size, const char* what, const char* text);

    QiWidgets ui_;
    MainWindowHost& host_;
    QButtonGroup* eload_button_group_;
};

} // namespace kvt
