// By-name connection: a window's on_<object>_<signal> handlers are connected once, at the end of
// setupUi, so each fires once per click or change and none fires during set-up.
#include "graphics_ui.h"
#include "mainwindow_ui.h"
#include "settings_ui.h"
#include "updates_ui.h"

#include <QDialog>
#include <QMainWindow>

#include <gtest/gtest.h>
#include <map>
#include <string>

namespace {

// Collects the warnings Qt prints while a form is set up (connectSlotsByName reports handlers
// that match no signal, and names it finds twice).
class WarningCapture
{
public:
    // Replaces whatever handler was installed and keeps it in previous_; the destructor puts that
    // earlier handler back.
    WarningCapture() { previous_ = qInstallMessageHandler(&WarningCapture::handle); }

    ~WarningCapture() { qInstallMessageHandler(previous_); }

    // One list is shared by every capture and kept across tests, so callers clear it after
    // installing a capture and before the set-up they want to watch.
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }

private:
    // Keeps the text of every message, whatever its type, and does not pass it on, so nothing is
    // printed while a capture is installed.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        lines() << text;
    }

    QtMessageHandler previous_;
};

using Calls = std::map<std::string, int>;

// Stands in for the application's main window. Each slot named after a form widget counts its
// calls under that widget's name, and connectSlotsByName in setupUi finds the slot by that name.
class MainProbe : public QMainWindow
{
    Q_OBJECT
public:
    Calls calls;

public slots:

    void on_btnConnect_clicked() { ++calls["btnConnect"]; }

    void on_btnRecordClear_clicked() { ++calls["btnRecordClear"]; }

    void on_btnGraphClear_clicked() { ++calls["btnGraphClear"]; }

    void on_btnGraphKeep_clicked() { ++calls["btnGraphKeep"]; }

    void on_btnGraphAutoScale_clicked() { ++calls["btnGraphAutoScale"]; }

    void on_btnGraphRecord_clicked() { ++calls["btnGraphRecord"]; }

    void on_btnGraphDump_clicked() { ++calls["btnGraphDump"]; }

    void on_btnBatSimLoad_clicked() { ++calls["btnBatSimLoad"]; }

    void on_btnBatSimPreview_clicked() { ++calls["btnBatSimPreview"]; }

    void on_btnBatSim_clicked() { ++calls["btnBatSim"]; }

    // Takes the int of QTabWidget::currentChanged, because the parameter list has to fit the
    // signal for the by-name match to succeed.
    void on_tabWidget_currentChanged(int) { ++calls["tabWidget"]; }

    // Not a by-name handler: its name can match no widget, so set-up must leave it alone.
    void handle_sample_interval(double) { ++calls["handle_sample_interval"]; }
};

class GraphicsProbe : public QDialog
{
    Q_OBJECT
public:
    Calls calls;

public slots:

    void on_btnClose_clicked() { ++calls["btnClose"]; }

    void on_comboTheme_currentIndexChanged(int) { ++calls["comboTheme"]; }

    // The parameter types pick which overload of valueChanged or currentIndexChanged a handler is
    // matched against: double for a QDoubleSpinBox, int for a QSpinBox.
    void on_spinMaxFps_valueChanged(double) { ++calls["spinMaxFps"]; }

    void on_spinDataLength_valueChanged(int) { ++calls["spinDataLength"]; }

    void on_checkBoxAntialias_stateChanged(int) { ++calls["checkBoxAntialias"]; }
};

// Serves the system-settings form and the updates form alike.
class SettingsProbe : public QDialog
{
    Q_OBJECT
public:
    Calls calls;

public slots:

    void on_btnOk_clicked() { ++calls["btnOk"]; }

    void on_btnFWupdatekKey_clicked() { ++calls["btnFWupdatekKey"]; }
};

// Runs a form's setupUi and checks that the by-name step found each handler a single widget.
template <class Form, class Window> void set_up_quietly(Form& form, Window& window)
{
    WarningCapture capture;
    // The list is static, so messages left from earlier tests are dropped before this setupUi
    // runs.
    WarningCapture::lines().clear();
    form.setupUi(&window);
    for (const QString& line : WarningCapture::lines())
        EXPECT_FALSE(line.contains("connectSlotsByName")) << line.toStdString();
    // Any count here means a handler ran while the form was setting its widgets' starting values.
    EXPECT_TRUE(window.calls.empty()) << "handlers ran during setupUi";
}

} // namespace

TEST(ConnectByName, MainWindowHandlersFireOncePerClickAndNeverDuringSetup)
{
    MainProbe window;
    Ui::MainWindow ui;
    set_up_quietly(ui, window);

    const std::pair<QAbstractButton*, const char*> buttons[] = {
        { ui.btnConnect, "btnConnect" },
        { ui.btnRecordClear, "btnRecordClear" },
        { ui.btnGraphClear, "btnGraphClear" },
        { ui.btnGraphKeep, "btnGraphKeep" },
        { ui.btnGraphAutoScale, "btnGraphAutoScale" },
        { ui.btnGraphRecord, "btnGraphRecord" },
        { ui.btnGraphDump, "btnGraphDump" },
        { ui.btnBatSimLoad, "btnBatSimLoad" },
        { ui.btnBatSimPreview, "btnBatSimPreview" },
        { ui.btnBatSim, "btnBatSim" },
    };
    for (const auto& [button, name] : buttons) {
        SCOPED_TRACE(name);
        window.calls.clear();
        button->click();
        // Comparing whole maps means the click must reach exactly this one handler exactly once: a
        // second connection gives a count of 2, and a wrong handler adds an extra key.
        EXPECT_EQ(window.calls, (Calls { { name, 1 } }));
    }
    window.calls.clear();
    // currentChanged is emitted only when the index actually moves, so this relies on setupUi
    // leaving some other tab current.
    ui.tabWidget->setCurrentIndex(2);
    EXPECT_EQ(window.calls, (Calls { { "tabWidget", 1 } }));

    // Buttons the application wires itself reach no handler by name.
    window.calls.clear();
    // The window has no on_ slots for these widgets, so clicking them and changing the spin box
    // must leave calls empty.
    for (QAbstractButton* button : { static_cast<QAbstractButton*>(ui.btnRecordFloatWindow),
             static_cast<QAbstractButton*>(ui.btnSettings),
             static_cast<QAbstractButton*>(ui.check_sn_bt) })
        button->click();
    ui.doubleSpinBoxSampleRate->setValue(20);
    EXPECT_TRUE(window.calls.empty());
}

TEST(ConnectByName, GraphicsDialogHandlersFireOncePerChange)
{
    GraphicsProbe dialog;
    Ui::DialogGraphics ui;
    set_up_quietly(ui, dialog);
    // Each step must change the widget's value from what the form set; otherwise Qt emits no
    // signal and the count stays at zero.
    ui.btnClose->click();
    ui.comboTheme->setCurrentIndex(1);
    ui.spinMaxFps->setValue(65.0);
    ui.spinDataLength->setValue(600);
    ui.checkBoxAntialias->setChecked(true);
    EXPECT_EQ(dialog.calls,
        (Calls { { "btnClose", 1 }, { "comboTheme", 1 }, { "spinMaxFps", 1 },
            { "spinDataLength", 1 }, { "checkBoxAntialias", 1 } }));
}

TEST(ConnectByName, SettingsAndUpdatesDialogsConnectTheirButtons)
{
    // Both forms declare btnOk and btnFWupdatekKey, so one probe class serves each form, and a
    // fresh probe per form keeps the counts apart.
    SettingsProbe settings_dialog;
    Ui::DialogSettings settings;
    set_up_quietly(settings, settings_dialog);
    settings.btnOk->click();
    settings.btnFWupdatekKey->click();
    EXPECT_EQ(settings_dialog.calls, (Calls { { "btnOk", 1 }, { "btnFWupdatekKey", 1 } }));

    SettingsProbe updates_dialog;
    Ui::DialogUpdates updates;
    set_up_quietly(updates, updates_dialog);
    updates.btnOk->click();
    updates.btnFWupdatekKey->click();
    EXPECT_EQ(updates_dialog.calls, (Calls { { "btnOk", 1 }, { "btnFWupdatekKey", 1 } }));
}

#include "forms_connect_test.moc"
