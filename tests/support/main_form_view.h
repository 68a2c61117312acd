// The main form's widgets that the whole-window tests (and look programs) reach, found in the
// window by their object names, so that they need nothing of the generated form. GUI thread.
#pragma once

#include "applestyledisplay.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QWidget>

// Each entry pairs a widget's class with its object name in the window, and the same list drives
// both the lookups in the constructor and the member declarations, so one added line gives a new
// member and its lookup. The member name is also the looked-up name (the constructor turns it into
// a string), so a misspelt entry still compiles but its pointer stays null. The type must be the
// widget's own class or a base of it, otherwise findChild finds nothing and the pointer is null as
// well.
#define KVT_MAIN_FORM_VIEW_WIDGETS(X)                                                              \
    X(QLineEdit, SN_let)                                                                           \
    X(QLabel, bl_ver)                                                                              \
    X(QLabel, bridge_temp_lb)                                                                      \
    X(QPushButton, btnBatSim)                                                                      \
    X(QPushButton, btnBatSimLoad)                                                                  \
    X(QPushButton, btnBatSimPreview)                                                               \
    X(QPushButton, btnConnect)                                                                     \
    X(QPushButton, btnGraphClear)                                                                  \
    X(QPushButton, btnGraphDump)                                                                   \
    X(QPushButton, btnGraphRecord)                                                                 \
    X(QPushButton, btnRecordClear)                                                                 \
    X(QPushButton, btnUpdatings)                                                                   \
    X(QLabel, ce_lb)                                                                               \
    X(QPushButton, check_sn_bt)                                                                    \
    X(QPushButton, check_ver_bt)                                                                   \
    X(QLabel, coil_temp_lb)                                                                        \
    X(QComboBox, comboBatSimCurve)                                                                 \
    X(QLabel, core_temp_lb)                                                                        \
    X(QDoubleSpinBox, doubleSpinBoxSampleRate)                                                     \
    X(QLabel, eload_temp_lb)                                                                       \
    X(QLabel, ext_probe_temp_lb)                                                                   \
    X(QLabel, freq_lb)                                                                             \
    X(QLabel, fw_ver_lb)                                                                           \
    X(QLabel, hw_lb)                                                                               \
    X(QLabel, labelBatSimTime)                                                                     \
    X(QLabel, labelConnectState)                                                                   \
    X(QLabel, labelFps)                                                                            \
    X(QLabel, label_2)                                                                             \
    X(QLabel, label_29)                                                                            \
    X(QLabel, label_3)                                                                             \
    X(AppleStyleDisplay, lcdAvgPower)                                                              \
    X(AppleStyleDisplay, lcdCurrent)                                                               \
    X(AppleStyleDisplay, lcdEnerge)                                                                \
    X(AppleStyleDisplay, lcdPower)                                                                 \
    X(AppleStyleDisplay, lcdResistence)                                                            \
    X(AppleStyleDisplay, lcdVoltage)                                                               \
    X(QLabel, nego_power_lb)                                                                       \
    X(QLabel, potential_power_lb)                                                                  \
    X(QLabel, rpp_lb)                                                                              \
    X(QLabel, run_time_lb)                                                                         \
    X(QLabel, signal_strength_lb)                                                                  \
    X(QDoubleSpinBox, spinBoxBatSimCap)                                                            \
    X(QSpinBox, spinBoxBatSimCells)                                                                \
    X(QDoubleSpinBox, spinBoxBatSimCurrent)                                                        \
    X(QDoubleSpinBox, spinBoxBatSimLoopFreq)                                                       \
    X(QDoubleSpinBox, spinBoxBatSimRes)                                                            \
    X(QDoubleSpinBox, spinBoxBatSimStop)                                                           \
    X(QScrollArea, scrollAreaBatSim)                                                               \
    X(QWidget, tabBat)                                                                             \
    X(QTabWidget, tabWidget)                                                                       \
    X(QLabel, test_protocol_lb)

namespace kvt::test {

// Holds plain pointers to widgets that the window owns through Qt's parent-child tree, so a view
// must not be used after its window is destroyed.
struct MainFormView
{
    /// Every widget of the list, looked up under `window`; one that is missing stays null.
    explicit MainFormView(QWidget* window)
    {
// For one entry this becomes, for example, `btnConnect =
// window->findChild<QPushButton*>(QStringLiteral("btnConnect"));`. findChild searches all
// descendants by default, so widgets nested inside tabs or scroll areas are found too. When no
// descendant has the name and type, the result is null. `window` is dereferenced once for each
// entry, so it must not be null.
#define KVT_FIND_WIDGET(Type, name) name = window->findChild<Type*>(QStringLiteral(#name));
        // Runs one recursive search per entry, in list order; a widget that is missing or has
        // another class leaves only its own member null and does not stop the others.
        KVT_MAIN_FORM_VIEW_WIDGETS(KVT_FIND_WIDGET)
#undef KVT_FIND_WIDGET
    }

// The nullptr initializer gives every member a defined value before the constructor body runs; the
// lookups then overwrite each one.
#define KVT_DECLARE_WIDGET(Type, name) Type* name = nullptr;
    // Declares one member per entry, in list order, with the entry's own name; class scope lets
    // the constructor above assign them.
    KVT_MAIN_FORM_VIEW_WIDGETS(KVT_DECLARE_WIDGET)
#undef KVT_DECLARE_WIDGET
};

} // namespace kvt::test
