// The values that behaviour depends on: item lists read by index or compared by text, ranges,
// steps, defaults and suffixes of the boxes, grid places, window sizes and the state right after
// setupUi.
#include "applestyledisplay.h"
#include "graphics_ui.h"
#include "mainwindow_ui.h"
#include "settings_ui.h"
#include "updates_ui.h"

#include <QDialog>
#include <QMainWindow>
#include <QVBoxLayout>

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Gathers every item text of the box in index order, so one expectation checks the whole list,
// order included; an empty box gives an empty list.
QStringList items_of(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Turns a UTF-8 literal into a QString, so the Chinese texts and symbols such as "mΩ" in the
// tables compare as written; the spin cases pass "" rather than nullptr when there is no suffix or
// prefix.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// All four forms built once per test, each in its own window.
struct Forms
{
    // Each window is declared before its Ui struct. setupUi creates the form's widgets as children
    // of that window, and the Ui struct only holds pointers to them.
    QMainWindow main_window;
    Ui::MainWindow main;
    QDialog graphics_window;
    Ui::DialogGraphics graphics;
    QDialog settings_window;
    Ui::DialogSettings settings;
    QDialog updates_window;
    Ui::DialogUpdates updates;

    // Each setupUi fills every pointer of its Ui struct, so all four forms can be read as soon as
    // the constructor returns.
    Forms()
    {
        main.setupUi(&main_window);
        graphics.setupUi(&graphics_window);
        settings.setupUi(&settings_window);
        updates.setupUi(&updates_window);
    }

    // Searches the main, graphics and settings windows in that order and returns the first box
    // with that object name, or nullptr if none matches. The updates window is not searched.
    QAbstractSpinBox* spin(const char* name) const
    {
        const std::initializer_list<const QWidget*> windows { &main_window, &graphics_window,
            &settings_window };
        for (const QWidget* w : windows) {
            if (auto* box = w->findChild<QAbstractSpinBox*>(QString::fromLatin1(name)))
                return box;
        }
        return nullptr;
    }
};

class FormValues : public ::testing::Test
{
protected:
    // A fresh Forms for every test. Some tests call setValue or setProperty, and without this
    // those changes would carry into later tests.
    std::unique_ptr<Forms> forms = std::make_unique<Forms>();
};

} // namespace

TEST_F(FormValues, QuantityListsAreTheChartWordsWithVoltageAndCurrentChosen)
{
    // Both chart boxes share these nine items, with "无" last. Only the starting choice differs:
    // index 0 for graph 1 and index 1 for graph 2.
    const QStringList quantities { u("电压"), u("电流"), u("功率"), u("核心温度"), u("负载温度"),
        u("外部探头温度"), u("整流桥温度"), u("线圈温度"), u("无") };
    EXPECT_EQ(items_of(forms->main.comboGraph1Data), quantities);
    EXPECT_EQ(items_of(forms->main.comboGraph2Data), quantities);
    EXPECT_EQ(forms->main.comboGraph1Data->currentText(), u("电压"));
    EXPECT_EQ(forms->main.comboGraph2Data->currentText(), u("电流"));
}

TEST_F(FormValues, ProtocolAndEndPowerListsKeepTheirIndexOrder)
{
    // The whole list is compared, not just its length, because the code reads these boxes by
    // index; moving one entry would shift every index after it.
    const QStringList protocols { "BPP 5W", "EPP 15W", "Qi2 MPP 15W", "Qi2.2 MPP 25W", "Apple 7.5W",
        "Apple MagSafe 15W", "FAKE MagSafe", "PPDE 10W", "Sumsung 15W", "Xiaomi ", "Huawei", "OPPO",
        "VIVO", "Redmi", "Realme", "iQOO", "Meizu", "Honor", "Generic" };
    // The code after the slash does not track the index: there is no 07, so from index 6 on they
    // differ, e.g. index 6 is "工作点异常 / 08" and index 12 is "NA / 0F".
    const QStringList ept { u("充满 / 01"), u("故障 / 02"), u("过温 / 03"), u("过压 / 04"),
        u("过流 / 05"), u("电池故障 / 06"), u("工作点异常 / 08"), u("协商异常 / 0A"),
        u("重启 / 0B"), "Reping / 0C", "NFC / 0D", "NA / 0E", "NA / 0F" };
    EXPECT_EQ(items_of(forms->main.set_protocol_cb), protocols);
    EXPECT_EQ(forms->main.set_protocol_cb->itemText(9), "Xiaomi "); // the blank is part of the item
    EXPECT_EQ(forms->main.set_protocol_cb->currentIndex(), 0);
    EXPECT_EQ(items_of(forms->main.send_ept_cb), ept);
    EXPECT_EQ(forms->main.send_ept_cb->currentIndex(), 0);
    // The curve box has no items after setupUi, so its currentIndex is -1 until something fills
    // it.
    EXPECT_EQ(forms->main.comboBatSimCurve->count(), 0);
}

TEST_F(FormValues, DialogListsStartAtTheirFirstItem)
{
    // A table of box and expected items, so one loop checks items, starting index and editability
    // for every dialog list.
    const struct
    {
        QComboBox* box;
        QStringList items;
    } cases[] = {
        { forms->graphics.comboTheme, { u("暗黑风格"), u("明亮风格") } },
        { forms->graphics.comboInput, { u("按位更改"), u("自由更改") } },
        { forms->graphics.comboInterp,
            { u("不进行插值"), u("一位插值"), u("二位插值"), u("三位插值") } },
        { forms->settings.comboBoxPort, { u("自动") } },
    };

    for (const auto& c : cases) {
        // Every case fails on the same source line, so the trace names the box that failed.
        SCOPED_TRACE(c.box->objectName().toStdString());
        EXPECT_EQ(items_of(c.box), c.items);
        EXPECT_EQ(c.box->currentIndex(), 0);
        EXPECT_FALSE(c.box->isEditable());
    }
    // The port box holds only the automatic entry, which is also its current text.
    EXPECT_EQ(forms->settings.comboBoxPort->currentText(), u("自动"));
}

namespace {

// One row per spin box, shared by both parameterised tests.
struct SpinCase
{
    const char* name;
    double minimum;
    double maximum;
    // The box's singleStep, compared as a double even for whole-number boxes.
    double step;
    double value;
    int decimals; // -1: a whole-number box
    const char* suffix;
    const char* prefix;
    QAbstractSpinBox::StepType step_type;
    const char* text; // as shown after setupUi; nullptr: not checked
};

// gtest prints only the box name for a failing case instead of dumping the struct's bytes.
void PrintTo(const SpinCase& c, std::ostream* os)
{
    *os << c.name;
}

class SpinBoxes : public ::testing::TestWithParam<SpinCase>
{
protected:
    std::unique_ptr<Forms> forms = std::make_unique<Forms>();
};

// Short aliases keep each row of the table on one line.
constexpr auto kDefaultStep = QAbstractSpinBox::DefaultStepType;
constexpr auto kAdaptive = QAbstractSpinBox::AdaptiveDecimalStepType;

} // namespace

TEST_P(SpinBoxes, RangeStepDefaultAndSuffix)
{
    const SpinCase& c = GetParam();
    QAbstractSpinBox* box = forms->spin(c.name);
    ASSERT_NE(box, nullptr);
    // Reading through Qt properties lets one path cover QSpinBox and QDoubleSpinBox; an int
    // property converts exactly to double, so EXPECT_DOUBLE_EQ works for both.
    EXPECT_DOUBLE_EQ(box->property("minimum").toDouble(), c.minimum);
    EXPECT_DOUBLE_EQ(box->property("maximum").toDouble(), c.maximum);
    EXPECT_DOUBLE_EQ(box->property("singleStep").toDouble(), c.step);
    EXPECT_DOUBLE_EQ(box->property("value").toDouble(), c.value);
    EXPECT_EQ(box->property("suffix").toString(), u(c.suffix));
    EXPECT_EQ(box->property("prefix").toString(), u(c.prefix));
    // stepType is an enum property, so both sides are compared as ints.
    EXPECT_EQ(box->property("stepType").toInt(), int(c.step_type));
    // A decimals value of 0 or more requires a QDoubleSpinBox; spinBoxMaxP has 0 decimals but is
    // still a double box. The ASSERT keeps decimals from being read off the wrong kind of box.
    if (c.decimals >= 0) {
        ASSERT_NE(qobject_cast<QDoubleSpinBox*>(box), nullptr);
        EXPECT_EQ(box->property("decimals").toInt(), c.decimals);
    } else {
        EXPECT_NE(qobject_cast<QSpinBox*>(box), nullptr);
    }
    // The shown text includes the prefix, suffix and decimals, e.g. spinBoxBatSimCurrent at value
    // 0 with 1 decimal shows "0.0%".
    if (c.text) {
        EXPECT_EQ(box->text(), u(c.text));
    }
}

TEST_P(SpinBoxes, ValuesOutsideTheRangeAreClamped)
{
    const SpinCase& c = GetParam();
    QAbstractSpinBox* box = forms->spin(c.name);
    ASSERT_NE(box, nullptr);
    // Setting a value one below the minimum must give back the minimum, e.g. 1 for
    // doubleSpinBoxSampleRate comes back as 2. One above the maximum likewise gives back the
    // maximum.
    box->setProperty("value", c.minimum - 1.0);
    EXPECT_DOUBLE_EQ(box->property("value").toDouble(), c.minimum);
    box->setProperty("value", c.maximum + 1.0);
    EXPECT_DOUBLE_EQ(box->property("value").toDouble(), c.maximum);
}

INSTANTIATE_TEST_SUITE_P(Forms, SpinBoxes,
    ::testing::Values(
        SpinCase { "doubleSpinBoxSampleRate", 2, 65535, 1, 50, 0, "ms", "", kAdaptive, "50ms" },
        SpinCase { "send_ce_sp", -128, 128, 1, 0, -1, "", "", kDefaultStep, "0" },
        SpinCase { "spinBoxBatSimCurrent", 0, 100, 1, 0, 1, "%", "", kDefaultStep, "0.0%" },
        SpinCase { "spinBoxBatSimStop", 0, 100, 1, 100, 1, "%", "", kDefaultStep, nullptr },
        SpinCase { "spinBoxBatSimLoopFreq", 1, 100, 1, 30, 1, "Hz", "", kDefaultStep, nullptr },
        SpinCase { "spinBoxBatSimCap", 0.1, 999, 0.5, 10, 1, "Wh", "", kDefaultStep, nullptr },
        SpinCase { "spinBoxBatSimRes", 0, 1000, 1, 50, 1, "mΩ", "", kDefaultStep, nullptr },
        SpinCase { "spinBoxBatSimCells", 1, 6, 1, 1, -1, "S", "", kDefaultStep, "1S" },
        SpinCase { "spinMaxFps", 1, 120, 5, 60, 1, "fps", "", kDefaultStep, "60.0fps" },
        SpinCase { "spinStateFps", 1, 120, 5, 60, 1, "fps", "", kDefaultStep, "60.0fps" },
        SpinCase {
            "spinDataLength", 100, 999999999, 100, 500, -1, "pts", "", kDefaultStep, "500pts" },
        SpinCase {
            "spinDisplayLength", 100, 999999999, 100, 500, -1, "pts", "", kDefaultStep, "500pts" },
        SpinCase { "spinStateVThres", 0, 1, 0.001, 0, 3, "V", "", kDefaultStep, nullptr },
        SpinCase { "spinStateIThres", 0, 1, 0.001, 0, 3, "A", "", kDefaultStep, nullptr },
        SpinCase { "spinCaliVk", -100, 100, 0.001, 1, 8, "", "Vk=", kDefaultStep, nullptr },
        SpinCase { "spinCaliVb", -100, 100, 0.001, 0, 8, "", "Vb=", kDefaultStep, nullptr },
        SpinCase { "spinCaliIk", -100, 100, 0.001, 1, 8, "", "Ik=", kDefaultStep, nullptr },
        SpinCase { "spinCaliIb", -100, 100, 0.001, 0, 8, "", "Ib=", kDefaultStep, nullptr },
        SpinCase { "spinCaliVk_2", -100, 100, 0.001, 1, 8, "", "Vk=", kDefaultStep, nullptr },
        SpinCase { "spinCaliVb_2", -100, 100, 0.001, 0, 8, "", "Vb=", kDefaultStep, nullptr },
        SpinCase { "spinCaliIk_2", -100, 100, 0.001, 1, 8, "", "Ik=", kDefaultStep, nullptr },
        SpinCase { "spinCaliIb_2", -100, 100, 0.001, 0, 8, "", "Ib=", kDefaultStep, nullptr },
        SpinCase { "spinBoxMaxP", 1, 25, 1, 25, 0, " W", "", kAdaptive, "25 W" }),
    [](const auto& info) {
        // The row's box name becomes the test name with underscores removed, e.g. "spinCaliVk_2"
        // gives "spinCaliVk2", which still differs from the "spinCaliVk" row.
        std::string name = info.param.name;
        name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
        return name;
    });

TEST_F(FormValues, WholeWattsAndWholeMillisecondsOnly)
{
    // spinBoxMaxP has 0 decimals, so 12.6 is rounded to 13 on setValue.
    forms->settings.spinBoxMaxP->setValue(12.6);
    EXPECT_DOUBLE_EQ(forms->settings.spinBoxMaxP->value(), 13.0);
    // With 0 decimals, 20.4 becomes 20, and the text shows it with the "ms" suffix as "20ms".
    forms->main.doubleSpinBoxSampleRate->setValue(20.4);
    EXPECT_DOUBLE_EQ(forms->main.doubleSpinBoxSampleRate->value(), 20.0);
    EXPECT_EQ(forms->main.doubleSpinBoxSampleRate->text(), "20ms");
}

TEST_F(FormValues, CompensationBoxesLeaveTheirRangeToTheWindow)
{
    // Only the current compensation may go below zero before the window sets the ranges.
    EXPECT_DOUBLE_EQ(forms->main.curr_comp_sb->minimum(), -110.0);
    // The voltage and frequency boxes keep a zero minimum until the window sets their ranges.
    EXPECT_DOUBLE_EQ(forms->main.vol_comp_sb->minimum(), 0.0);
    EXPECT_DOUBLE_EQ(forms->main.freq_comp_sb->minimum(), 0.0);
}

TEST_F(FormValues, FodSliderStartsAtItsLabel)
{
    const QSlider* slider = forms->main.set_fod_offset_Slider;
    EXPECT_EQ(slider->minimum(), -2000);
    EXPECT_EQ(slider->maximum(), 2000);
    // The starting value 500 agrees with the label's "+500", although the label's text is set
    // separately from the slider here.
    EXPECT_EQ(slider->value(), 500);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
    EXPECT_EQ(forms->main.fod_offset_lb->text(), "+500");
}

// Each edit starts with its text and has neither a placeholder nor an input mask; SN_let starts
// empty.
TEST_F(FormValues, LineEditsHoldTheirStartValues)
{
    const struct
    {
        QLineEdit* edit;
        const char* text;
    } cases[] = {
        { forms->main.set_volta_ld, "6.0" },
        { forms->main.set_current_ld, "1.0" },
        { forms->main.protocol_data_ld, "18 01 19" },
        { forms->main.SN_let, "" },
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit->objectName().toStdString());
        EXPECT_EQ(c.edit->text(), c.text);
        EXPECT_TRUE(c.edit->placeholderText().isEmpty());
        EXPECT_TRUE(c.edit->inputMask().isEmpty());
    }
}

TEST_F(FormValues, StatusGridPlacesEveryValue)
{
    const Ui::MainWindow& ui = forms->main;
    QGridLayout* grid = nullptr;
    // The grid is found as the QGridLayout that holds test_protocol_lb. If several held it, the
    // last one listed would win; if none does, the ASSERT below stops the test.
    for (auto* candidate : forms->main_window.findChildren<QGridLayout*>()) {
        if (candidate->indexOf(ui.test_protocol_lb) >= 0)
            grid = candidate;
    }
    ASSERT_NE(grid, nullptr);

    const struct
    {
        // A null text marks a separator line, which is checked as a vertical QFrame instead of a
        // bold label.
        QWidget* widget;
        int row;
        int column;
        const char* text;
    } cases[] = {
        { ui.test_protocol_lb, 0, 1, "-" },
        { ui.signal_strength_lb, 0, 4, "0%" },
        { ui.nego_power_lb, 1, 1, "0W" },
        { ui.potential_power_lb, 1, 4, "0W" },
        { ui.run_time_lb, 2, 1, "00:00:00" },
        { ui.ce_lb, 2, 4, "0" },
        { ui.coil_temp_lb, 3, 1, "0℃" },
        { ui.rpp_lb, 3, 4, "0" },
        { ui.core_temp_lb, 4, 1, "0℃" },
        { ui.freq_lb, 4, 4, "0 Khz" },
        { ui.eload_temp_lb, 5, 1, "0℃" },
        { ui.bridge_temp_lb, 5, 4, "0℃" },
        { ui.ext_probe_temp_lb, 6, 4, "0℃" },
        { ui.label_11, 0, 0, "握手协议:" },
        { ui.label_12, 0, 3, "信号强度:" },
        { ui.Coil_temp_bt, 3, 0, "线圈温度:" },
        { ui.label_26, 6, 3, "外部探头温度:" },
        { ui.line_4, 0, 2, nullptr },
        { ui.line_5, 1, 2, nullptr },
        { ui.line_11, 2, 2, nullptr },
        { ui.line_6, 3, 2, nullptr },
        { ui.line_7, 4, 2, nullptr },
        { ui.line_8, 5, 2, nullptr },
        { ui.line_9, 6, 2, nullptr },
        { ui.line_10, 7, 2, nullptr },
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        const int index = grid->indexOf(c.widget);
        ASSERT_GE(index, 0);
        // Starting at -1 makes a position that was never filled in show up as a mismatch.
        int row = -1, column = -1, row_span = 0, column_span = 0;
        grid->getItemPosition(index, &row, &column, &row_span, &column_span);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(column, c.column);
        if (c.text) {
            const auto* label = qobject_cast<QLabel*>(c.widget);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), u(c.text));
            // Captions and values in the grid are both bold.
            EXPECT_TRUE(label->font().bold());
        } else {
            const auto* line = qobject_cast<QFrame*>(c.widget);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->frameShape(), QFrame::VLine);
        }
    }
    // Rows 0 to 7 (row 7 holds only line_10) and columns 0 to 4: captions in columns 0 and 3,
    // values in 1 and 4, separators in 2.
    EXPECT_EQ(grid->rowCount(), 8);
    EXPECT_EQ(grid->columnCount(), 5);
}

TEST_F(FormValues, TabPagesInOrderWithProtocolPageCurrent)
{
    QTabWidget* tabs = forms->main.tabWidget;
    // An ASSERT here because the loop below reads tabs 0 to 3 by index.
    ASSERT_EQ(tabs->count(), 4);

    const struct
    {
        QWidget* page;
        const char* title;
        const char* tooltip;
    } pages[] = {
        { forms->main.tabPower, "调试", "调试设置" },
        { forms->main.tabWaveGen, "协议", "协议信息查看" },
        { forms->main.tabBat, "充电模拟", "电池充电模拟测试" },
        { forms->main.tab, "设置", "" },
    };

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tabs->widget(i), pages[i].page);
        EXPECT_EQ(tabs->tabText(i), u(pages[i].title));
        EXPECT_EQ(tabs->tabToolTip(i), u(pages[i].tooltip));
    }
    // Index 1 is tabWaveGen, the protocol page.
    EXPECT_EQ(tabs->currentIndex(), 1);
}

TEST_F(FormValues, BatterySimulationBoxKindsCanBeToldApart)
{
    // The battery simulation switches the scroll area's contents by widget kind.
    QWidget* area = forms->main.scrollAreaWidgetContents_5;
    EXPECT_EQ(forms->main.scrollAreaBatSim->widget(), area);
    EXPECT_TRUE(forms->main.scrollAreaBatSim->widgetResizable());
    // findChildren searches recursively. QSpinBox and QDoubleSpinBox are separate classes, so the
    // one whole-number box, the cell count, is not counted among the five double boxes.
    const auto whole = area->findChildren<QSpinBox*>();
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(whole.first(), forms->main.spinBoxBatSimCells);
    EXPECT_EQ(area->findChildren<QDoubleSpinBox*>().size(), 5);
    EXPECT_EQ(area->findChildren<QComboBox*>().size(), 1);
    EXPECT_EQ(area->findChildren<QPushButton*>().size(), 2);
}

TEST_F(FormValues, NothingStartsCheckedAndNoButtonToggles)
{
    // Covers every button in the main window, check and radio buttons included; only push buttons
    // must also be non-checkable.
    for (QAbstractButton* button : forms->main_window.findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_FALSE(button->isChecked());
        if (qobject_cast<QPushButton*>(button)) {
            EXPECT_FALSE(button->isCheckable());
        }
    }
    // In the graphics and settings dialogs only check boxes are checked; the updates dialog is not
    // looked at.
    for (QDialog* dialog : { &forms->graphics_window, &forms->settings_window }) {
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            SCOPED_TRACE(box->objectName().toStdString());
            EXPECT_FALSE(box->isChecked());
        }
    }
}

TEST_F(FormValues, ChartAreaKeepsThePlotAndTheOverviewPlaceholderInPlace)
{
    const Ui::MainWindow& ui = forms->main;
    // The plot comes first in the container and the overview placeholder second.
    EXPECT_EQ(ui.verticalLayoutGraphContainer->indexOf(ui.widgetGraph1), 0);
    EXPECT_EQ(ui.verticalLayoutGraphContainer->indexOf(ui.frameThumbnailContainer), 1);
    EXPECT_EQ(ui.horizontalLayoutThumbnail->count(), 1);
    EXPECT_EQ(ui.horizontalLayoutThumbnail->indexOf(ui.widgetThumbnailPlaceholder), 0);
    // Equal minimum and maximum heights fix the overview strip at 70 pixels.
    EXPECT_EQ(ui.frameThumbnailContainer->minimumHeight(), 70);
    EXPECT_EQ(ui.frameThumbnailContainer->maximumHeight(), 70);
    EXPECT_EQ(ui.widgetGraph1->minimumHeight(), 480);
    // Only a place for the chart: a margin-free layout and nothing in it.
    EXPECT_EQ(ui.widgetGraph1->host_layout()->contentsMargins(), QMargins());
    EXPECT_EQ(ui.widgetGraph1->host_layout()->count(), 0);
    EXPECT_EQ(ui.frameGraphContainer->layout(), ui.verticalLayoutGraphContainer);
    EXPECT_EQ(ui.frameThumbnailContainer->layout(), ui.horizontalLayoutThumbnail);
}

TEST_F(FormValues, ReadoutsTakeTheirUnitsFromTheirNames)
{
    const Ui::MainWindow& ui = forms->main;

    const struct
    {
        AppleStyleDisplay* readout;
        const char* unit;
    } cases[] = {
        { ui.lcdVoltage, "V" },
        { ui.lcdCurrent, "A" },
        { ui.lcdPower, "W" },
        { ui.lcdEnerge, "J" },
        { ui.lcdAvgPower, "W" },
        { ui.lcdResistence, "Wh" },
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.readout->objectName().toStdString());
        EXPECT_EQ(c.readout->unit(), c.unit);
        // Each readout may grow only from 200×50 up to 280×60.
        EXPECT_EQ(c.readout->minimumSize(), QSize(200, 50));
        EXPECT_EQ(c.readout->maximumSize(), QSize(280, 60));
    }
}

TEST_F(FormValues, WindowSizesAndModality)
{
    // The size set by setupUi, read without showing the window.
    EXPECT_EQ(forms->main_window.size(), QSize(1280, 960));
    EXPECT_EQ(forms->main_window.minimumSize(), QSize(0, 0));

    const struct
    {
        QDialog* dialog;
        QSize size;
        Qt::WindowModality modality;
        const char* title;
    } cases[] = {
        { &forms->graphics_window, { 280, 640 }, Qt::WindowModal, "图形设置" },
        { &forms->settings_window, { 303, 460 }, Qt::WindowModal, "系统设置" },
        { &forms->updates_window, { 303, 460 }, Qt::ApplicationModal, "系统设置" },
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog->objectName().toStdString());
        // Equal minimum and maximum sizes fix each dialog's size. The updates dialog has the
        // settings dialog's size and title but is application modal.
        EXPECT_EQ(c.dialog->minimumSize(), c.size);
        EXPECT_EQ(c.dialog->maximumSize(), c.size);
        EXPECT_EQ(c.dialog->windowModality(), c.modality);
        // isModal is true for both WindowModal and ApplicationModal, since it is false only for
        // NonModal.
        EXPECT_TRUE(c.dialog->isModal());
        EXPECT_FALSE(c.dialog->isSizeGripEnabled());
        EXPECT_EQ(c.dialog->windowTitle(), u(c.title));
    }
}

TEST_F(FormValues, ConnectionLabelStartsDisconnectedInPlainWeight)
{
    const QLabel* label = forms->main.labelConnectState;
    EXPECT_EQ(label->text(), u("未连接"));
    EXPECT_FALSE(label->font().bold());
    EXPECT_FALSE(label->font().italic());
    // AutoText lets Qt decide between plain and rich text from the label's content.
    EXPECT_EQ(label->textFormat(), Qt::AutoText);
}
