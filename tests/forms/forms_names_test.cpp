// Object names are how the application reaches the forms' widgets: each one named below must
// exist exactly once, as the ui member of that name, with the class the application uses.
#include "applestyledisplay.h"
#include "graphics_ui.h"
#include "mainwindow_ui.h"
#include "settings_ui.h"
#include "updates_ui.h"

#include <QDialog>
#include <QMainWindow>

#include <gtest/gtest.h>
#include <type_traits>
#include <vector>

namespace {

// One row of the expected-names table: the object name looked up at run time, the class name that
// object must report, and the ui member that must be the very same object.
struct NamedObject
{
    const char* name;
    const char* class_name;
    QObject* member;
};

// The ui member's declared type must be the class itself: application code calls its methods.
template <class Expected, class Actual> NamedObject named(const char* name, Actual* member)
{
    // Actual is deduced from the ui member's pointer type while Expected is written in the table,
    // so a form that changes a widget's class breaks the build here rather than at run time.
    static_assert(std::is_same_v<Expected, Actual>, "ui member has another class");
    // The class name comes from Expected's meta-object and is later compared with the run-time
    // class of the found object, so a promoted widget of another class also fails.
    return { name, Expected::staticMetaObject.className(), member };
}

// Writes each name once: it is stringized for the lookup and also read as a member of a local
// variable that must be called ui, so a name that is not a ui member does not compile.
#define NAMED(cls, name) named<cls>(#name, ui.name)

// window is the top-level object passed to setupUi, and the whole tree under it is searched.
void expect_named_objects(QObject* window, const std::vector<NamedObject>& table)
{
    for (const auto& entry : table) {
        SCOPED_TRACE(entry.name);
        // findChildren searches the whole subtree and matches layouts as well as widgets, so a
        // name reused anywhere in the form shows up as a second hit.
        const auto found = window->findChildren<QObject*>(QString::fromLatin1(entry.name));
        // A fatal failure returns from this helper only: a missing or doubled name stops checking
        // the rest of the table, while the calling test goes on and is marked failed.
        ASSERT_EQ(found.size(), 1);
        // The ui pointer and the object carrying the name must be the same object, not merely
        // share a name.
        EXPECT_EQ(found.first(), entry.member);
        // className() gives the most derived class that declares Q_OBJECT, so a subclass of the
        // expected class also fails this comparison.
        EXPECT_STREQ(found.first()->metaObject()->className(), entry.class_name);
    }
}

} // namespace

TEST(MainWindowForm, EveryApplicationNameExistsOnceWithItsClass)
{
    // A plain QMainWindow is used rather than the application's window class, so only what setupUi
    // builds is checked.
    QMainWindow window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    // uic's setupUi sets the window's object name from the form only when the window has none, and
    // this window starts with none.
    EXPECT_EQ(window.objectName(), "MainWindow");
    // setupUi must have installed the central widget through setCentralWidget, so the ui member
    // and the window's own central widget are one object.
    EXPECT_EQ(window.centralWidget(), ui.centralwidget);
    // Entries are checked in this order. A row whose member has another declared class stops the
    // build through named, and a row whose name is missing or doubled stops the check at that row.
    expect_named_objects(&window,
        {
            NAMED(QWidget, centralwidget),
            NAMED(QFrame, frameGraph),
            NAMED(QFrame, frameLcd),
            NAMED(QFrame, frameGraphContainer),
            NAMED(QFrame, frameThumbnailContainer),
            NAMED(QFrame, frameOutputSetting),
            NAMED(QFrame, frame),
            NAMED(QFrame, frameSystemSetting),
            NAMED(QFrame, line_3),
            NAMED(QVBoxLayout, verticalLayoutGraphContainer),
            NAMED(QHBoxLayout, horizontalLayoutThumbnail),
            NAMED(AppleStyleDisplay, lcdVoltage),
            NAMED(AppleStyleDisplay, lcdCurrent),
            NAMED(AppleStyleDisplay, lcdPower),
            NAMED(AppleStyleDisplay, lcdEnerge),
            NAMED(AppleStyleDisplay, lcdAvgPower),
            NAMED(AppleStyleDisplay, lcdResistence),
            NAMED(QLabel, label),
            NAMED(QLabel, label_2),
            NAMED(QLabel, label_3),
            NAMED(QLabel, label_4),
            NAMED(QLabel, label_5),
            NAMED(QLabel, label_6),
            NAMED(QLabel, label_13),
            NAMED(QLabel, label_29),
            NAMED(QComboBox, comboGraph1Data),
            NAMED(QComboBox, comboGraph2Data),
            NAMED(QDoubleSpinBox, doubleSpinBoxSampleRate),
            NAMED(QLabel, labelFps),
            NAMED(QPushButton, btnGraphRecord),
            NAMED(QPushButton, btnGraphDump),
            NAMED(QPushButton, btnGraphAutoScale),
            NAMED(QPushButton, btnRecordFloatWindow),
            NAMED(QPushButton, btnRecordClear),
            NAMED(QPushButton, btnGraphClear),
            NAMED(QPushButton, btnGraphKeep),
            NAMED(ChartHost, widgetGraph1),
            NAMED(QWidget, widgetThumbnailPlaceholder),
            // status grid
            NAMED(QLabel, test_protocol_lb),
            NAMED(QLabel, signal_strength_lb),
            NAMED(QLabel, nego_power_lb),
            NAMED(QLabel, potential_power_lb),
            NAMED(QLabel, run_time_lb),
            NAMED(QLabel, ce_lb),
            NAMED(QLabel, Coil_temp_bt),
            NAMED(QLabel, coil_temp_lb),
            NAMED(QLabel, rpp_lb),
            NAMED(QLabel, core_temp_lb),
            NAMED(QLabel, freq_lb),
            NAMED(QLabel, eload_temp_lb),
            NAMED(QLabel, bridge_temp_lb),
            NAMED(QLabel, ext_probe_temp_lb),
            // tabs
            NAMED(QTabWidget, tabWidget),
            NAMED(QWidget, tabPower),
            NAMED(QWidget, tabWaveGen),
            NAMED(QWidget, tabBat),
            NAMED(QWidget, tab),
            NAMED(QGroupBox, groupBoxChargeConfig_4),
            NAMED(QComboBox, set_protocol_cb),
            NAMED(QPushButton, set_protocol_bt),
            NAMED(QLabel, fod_offset_lb),
            NAMED(QPushButton, set_fod_offset_bt),
            NAMED(QSlider, set_fod_offset_Slider),
            NAMED(QLineEdit, set_volta_ld),
            NAMED(QLineEdit, set_current_ld),
            NAMED(QPushButton, set_power_data_bt),
            NAMED(QPushButton, send_bat_full_bt),
            NAMED(QGroupBox, groupBoxChargeControl_3),
            NAMED(QSpinBox, send_ce_sp),
            NAMED(QPushButton, send_ce_bt),
            NAMED(QComboBox, send_ept_cb),
            NAMED(QPushButton, send_ept_bt),
            NAMED(QLineEdit, protocol_data_ld),
            NAMED(QPushButton, protocol_send_data_bt),
            NAMED(QPushButton, start_auto_test_bt),
            NAMED(QGroupBox, groupBox_2),
            NAMED(QGroupBox, groupBox_3),
            NAMED(QLabel, manufacturer_id_lb),
            NAMED(QLabel, support_ar_lb),
            NAMED(QLabel, support_dup_lb),
            NAMED(QLabel, support_ob_lb),
            NAMED(QLabel, wpid_value_lb),
            NAMED(QLabel, nrs_value_lb),
            NAMED(QLabel, device_id_lb),
            NAMED(QLabel, power_limit_reason_lb),
            NAMED(QLabel, support_calibration_lb),
            NAMED(QLabel, buffer_size_lb),
            NAMED(QLabel, concurrent_streams_lb),
            NAMED(QLabel, g_coil_rx_lb),
            NAMED(QLabel, app_value_lb),
            NAMED(QLabel, uid_value_lb),
            NAMED(QPushButton, btnBatSim),
            NAMED(QLabel, labelBatSimTime),
            NAMED(QScrollArea, scrollAreaBatSim),
            NAMED(QWidget, scrollAreaWidgetContents_5),
            NAMED(QGroupBox, groupBoxChargeConfig),
            NAMED(QGroupBox, groupBoxChargeControl),
            NAMED(QGroupBox, groupBoxBatteryParams),
            NAMED(QPushButton, btnBatSimLoad),
            NAMED(QPushButton, btnBatSimPreview),
            NAMED(QComboBox, comboBatSimCurve),
            NAMED(QDoubleSpinBox, spinBoxBatSimCurrent),
            NAMED(QDoubleSpinBox, spinBoxBatSimStop),
            NAMED(QDoubleSpinBox, spinBoxBatSimLoopFreq),
            NAMED(QDoubleSpinBox, spinBoxBatSimCap),
            NAMED(QDoubleSpinBox, spinBoxBatSimRes),
            NAMED(QSpinBox, spinBoxBatSimCells),
            NAMED(QGroupBox, groupBoxChargeConfig_5),
            NAMED(QRadioButton, inter_eload_rb),
            NAMED(QRadioButton, ext_eload_rb),
            NAMED(QGroupBox, groupBox),
            NAMED(QLabel, fw_ver_lb),
            NAMED(QLabel, bl_ver),
            NAMED(QLabel, hw_lb),
            NAMED(QPushButton, check_ver_bt),
            NAMED(QLineEdit, SN_let),
            NAMED(QPushButton, check_sn_bt),
            NAMED(QGroupBox, groupBoxChargeConfig_3),
            NAMED(QDoubleSpinBox, vol_comp_sb),
            NAMED(QPushButton, vol_comp_bt),
            NAMED(QDoubleSpinBox, curr_comp_sb),
            NAMED(QPushButton, curr_comp_bt),
            NAMED(QDoubleSpinBox, freq_comp_sb),
            NAMED(QPushButton, freq_comp_bt),
            NAMED(QPushButton, factor_reset_bt),
            // system buttons
            NAMED(QPushButton, ProtocolButton),
            NAMED(QPushButton, btnUpdatings),
            NAMED(QPushButton, btnGraphics),
            NAMED(QPushButton, btnSettings),
            NAMED(QLabel, labelConnectState),
            NAMED(QPushButton, btnConnect),
        });
}

TEST(DialogGraphicsForm, EveryApplicationNameExistsOnceWithItsClass)
{
    // Dialog forms are set up on a plain QDialog, so the object name checked next can only come
    // from the form.
    QDialog window;
    Ui::DialogGraphics ui;
    ui.setupUi(&window);
    EXPECT_EQ(window.objectName(), "DialogGraphics");
    // The _2 calibration spin boxes are separate objects from their unsuffixed namesakes, and each
    // must be found exactly once.
    expect_named_objects(&window,
        {
            NAMED(QComboBox, comboTheme),
            NAMED(QComboBox, comboInput),
            NAMED(QDoubleSpinBox, spinMaxFps),
            NAMED(QSpinBox, spinDataLength),
            NAMED(QSpinBox, spinDisplayLength),
            NAMED(QCheckBox, checkBoxOpenGL),
            NAMED(QCheckBox, checkBoxAntialias),
            NAMED(QDoubleSpinBox, spinStateFps),
            NAMED(QComboBox, comboInterp),
            NAMED(QDoubleSpinBox, spinStateVThres),
            NAMED(QDoubleSpinBox, spinStateIThres),
            NAMED(QLabel, labelCali_2),
            NAMED(QCheckBox, checkBoxUseCali),
            NAMED(QDoubleSpinBox, spinCaliVk),
            NAMED(QDoubleSpinBox, spinCaliVb),
            NAMED(QDoubleSpinBox, spinCaliIk),
            NAMED(QDoubleSpinBox, spinCaliIb),
            NAMED(QDoubleSpinBox, spinCaliVk_2),
            NAMED(QDoubleSpinBox, spinCaliVb_2),
            NAMED(QDoubleSpinBox, spinCaliIk_2),
            NAMED(QDoubleSpinBox, spinCaliIb_2),
            NAMED(QPushButton, btnClose),
        });
}

TEST(DialogSettingsForm, EveryApplicationNameExistsOnceWithItsClass)
{
    QDialog window;
    Ui::DialogSettings ui;
    ui.setupUi(&window);
    EXPECT_EQ(window.objectName(), "DialogSettings");
    // comboBoxPort is used later by the side-by-side test to tell this form's widgets from the
    // updates form's.
    expect_named_objects(&window,
        {
            NAMED(QComboBox, comboBoxPort),
            NAMED(QPushButton, btnSetMaxP),
            NAMED(QDoubleSpinBox, spinBoxMaxP),
            NAMED(QPushButton, btnCali1),
            NAMED(QPushButton, btnCali2),
            NAMED(QPushButton, btnEnableShortProtect),
            NAMED(QPushButton, btnDisableShortProtect),
            NAMED(QPushButton, btnLockKey),
            NAMED(QPushButton, btnUnlockKey),
            NAMED(QPushButton, btnFWupdatekKey),
            NAMED(QFrame, frame_2),
            NAMED(QCheckBox, checkBoxOutputWarn),
            NAMED(QCheckBox, checkBoxSetLock),
            NAMED(QPushButton, btnOk),
        });
}

TEST(DialogUpdatesForm, EveryApplicationNameExistsOnceWithItsClass)
{
    QDialog window;
    // The updates form's generated class is Ui::DialogUpdates, even though the window name it sets
    // is DialogSettings.
    Ui::DialogUpdates ui;
    ui.setupUi(&window);
    // The updates form keeps the window name of the system-settings form.
    EXPECT_EQ(window.objectName(), "DialogSettings");
    // btnOk and btnFWupdatekKey carry the same names as on the settings form; each window holds
    // its own copies, so each name appears once in its own tree.
    expect_named_objects(&window,
        {
            NAMED(QLabel, label_2),
            NAMED(QLabel, label_3),
            NAMED(QPushButton, pushButton),
            NAMED(QLabel, label_44),
            NAMED(QLabel, label),
            NAMED(QLabel, fw_version_lb),
            NAMED(QPushButton, btnFWupdatekKey),
            NAMED(QPushButton, btnOk),
        });
}

TEST(DialogUpdatesForm, LivesBesideTheSettingsFormAsItsOwnClass)
{
    // Both forms in one program: each builds its own widgets (one class per form, no clash).
    QDialog settings_window;
    Ui::DialogSettings settings;
    // Both forms are built in the same process, each on its own window, and neither setupUi
    // touches the other's window.
    settings.setupUi(&settings_window);
    QDialog updates_window;
    Ui::DialogUpdates updates;
    updates.setupUi(&updates_window);
    // uic names the generated struct after the form's class, so these two types differing shows
    // that the forms declare different classes and that both headers can be included together.
    static_assert(!std::is_same_v<Ui_DialogSettings, Ui_DialogUpdates>);
    EXPECT_NE(settings_window.findChild<QComboBox*>("comboBoxPort"), nullptr);
    // The settings-only combo box must not appear in the updates window, which shows that window
    // was built from the updates form alone.
    EXPECT_EQ(updates_window.findChild<QComboBox*>("comboBoxPort"), nullptr);
    EXPECT_NE(updates_window.findChild<QLabel*>("fw_version_lb"), nullptr);
    // No translator is installed here, so each caption is its own form's source text; the two
    // captions differ, which shows each button came from its own form.
    EXPECT_EQ(settings.btnOk->text(), QString::fromUtf8("保存 / OK"));
    EXPECT_EQ(updates.btnOk->text(), "OK");
}
