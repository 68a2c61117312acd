// The battery page against a real main window: model list, preview, start guard, and runs on
// synthetic energy whose output commands the emulated tester sees.
#include "recording_fixture.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using kvt::test::CustomAnswer;
using kvt::test::RecordingFixture;
using kvt::test::ScriptedPrompts;

namespace {

// The exact command bytes the emulated tester receives to switch its output on and off; text_count
// counts how many times each arrived.
const QByteArray kOn("OUTP ON\r\n");
const QByteArray kOff("OUTP OFF\r\n");

// WriteOnly truncates, so writing again to the same path replaces the old model. A failed ASSERT
// here returns from this helper only, not from the calling test.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Each test gets a three-point model file in the fixture's temporary folder, named so the model
// shows as "Cell".
class BatterySim : public RecordingFixture
{
protected:
    void SetUp() override
    {
        RecordingFixture::SetUp();
        model = dir.filePath("Cell.csv");
        // The points are 0 % → 3.0 V, 50 % → 3.6 V and 100 % → 4.2 V. The later voltages come from
        // them: 25 % gives 3.0 + 25/50 × 0.6 = 3.3, and 30 % gives 3.36.
        write_file(model, "SOC,V\n0,3.0\n50,3.6\n100,4.2\n");
    }

    // The 20 ms guard lets a second click be accepted soon after the first. synthetic_energy is
    // set to zero so each test's added energy counts from there.
    void build(bool fake = true)
    {
        make_window(fake);
        battery->set_guard_ms(20);
        battery->load_battery_model(model);
        synthetic_energy = 0.0;
    }

    /// Clicks start and answers the monitor question with `monitor`.
    void click_start(bool monitor = false)
    {
        prompts.answer_standard(monitor ? QMessageBox::Yes : QMessageBox::No);
        click();
    }

    // Waits for the guard flag to clear first, because a click that arrives while
    // _bat_sim_processing is set is ignored as a second arrival of the previous one.
    void click()
    {
        ASSERT_TRUE(wait_for([&] { return !battery->_bat_sim_processing; }));
        ui().btnBatSim->click();
    }

    // The controls that a running simulation locks. The preview button and the cell-count spin box
    // are checked apart, because they stay enabled either way.
    std::vector<QWidget*> page_controls()
    {
        return { ui().btnBatSimLoad, ui().comboBatSimCurve, ui().spinBoxBatSimCurrent,
            ui().spinBoxBatSimStop, ui().spinBoxBatSimLoopFreq, ui().spinBoxBatSimCap,
            ui().spinBoxBatSimRes };
    }

    void expect_page_enabled(bool enabled)
    {
        for (QWidget* w : page_controls())
            EXPECT_EQ(w->isEnabled(), enabled) << w->objectName().toStdString();
        EXPECT_TRUE(ui().btnBatSimPreview->isEnabled());
        EXPECT_TRUE(ui().spinBoxBatSimCells->isEnabled());
    }

    const ScriptedPrompts::Shown& last_box() const { return prompts.shown().back(); }

    QString model;
};

// The second load of the same path replaces the points stored under the same name instead of
// adding a second combo entry; the pair's second member holds the voltages.
TEST_F(BatterySim, ModelLoadedTwiceKeepsOneEntryWithTheLaterPoints)
{
    build();
    write_file(model, "SOC,V\n0,2.0\n100,5.0\n");
    battery->load_battery_model(model);
    EXPECT_EQ(ui().comboBatSimCurve->count(), 1);
    EXPECT_EQ(ui().comboBatSimCurve->currentText(), QStringLiteral("Cell"));
    EXPECT_EQ(battery->_battery_models.at("Cell").second, (std::vector<double> { 2.0, 5.0 }));
}

// The file dialog and the warning are both counted as shown prompts, hence 2. The cancelled dialog
// on the second click adds only itself, hence 3.
TEST_F(BatterySim, RefusedFileKeepsTheCurrentModelAndNamesTheReason)
{
    build();
    const QString bad = dir.filePath("Cell2.csv");
    // With a single data row this file is refused for having fewer than two rows.
    write_file(bad, "SOC,V\n0,3.0\n");
    prompts.answer_file(bad);
    prompts.answer_standard(QMessageBox::Ok);
    battery->handle_load_clicked(); // on_btnBatSimLoad_clicked
    ASSERT_EQ(prompts.shown().size(), 2u);
    EXPECT_EQ(prompts.shown()[0].file.title, QStringLiteral("打开"));
    EXPECT_EQ(prompts.shown()[0].file.filter, QStringLiteral("CSV文件 (*.csv)"));
    EXPECT_EQ(last_box().standard.icon, QMessageBox::Warning);
    EXPECT_EQ(last_box().title, QStringLiteral("电池模拟"));
    EXPECT_TRUE(last_box().text.contains(QStringLiteral("数据少于两行")))
        << last_box().text.toStdString();
    EXPECT_EQ(ui().comboBatSimCurve->count(), 1);
    EXPECT_EQ(ui().comboBatSimCurve->currentText(), QStringLiteral("Cell"));
    prompts.answer_file(QString()); // cancelled: nothing
    battery->handle_load_clicked(); // on_btnBatSimLoad_clicked
    EXPECT_EQ(prompts.shown().size(), 3u);
}

TEST_F(BatterySim, ExampleModelFailureIsLoggedAndThePageGoesOn)
{
    make_window();
    // A failed example load returns false and leaves the combo empty. The next successful load
    // then becomes the current entry.
    EXPECT_FALSE(battery->load_example_model(dir.filePath("missing.csv")));
    EXPECT_EQ(ui().comboBatSimCurve->count(), 0);
    EXPECT_TRUE(
        battery->load_example_model(QStringLiteral(KVT_SOURCE_DIR "/resources/Li-ion.csv")));
    EXPECT_EQ(ui().comboBatSimCurve->currentText(), QStringLiteral("Li-ion"));
}

// The preview samples 0 to 100 in steps of 0.1, which gives 1001 points, so y[250] is the voltage
// at 25 % (3.3 V). The signal also carries axis names, units, a title and a flag.
TEST_F(BatterySim, PreviewSamplesTheModelAtATenthOfAPercent)
{
    build();
    QSignalSpy shown(battery, &kvt::BatterySimulation::display_data_signal);
    battery->handle_preview_clicked(); // on_btnBatSimPreview_clicked
    ASSERT_EQ(shown.size(), 1);
    const auto x = shown[0][0].value<QVector<double>>();
    const auto y = shown[0][1].value<QVector<double>>();
    ASSERT_EQ(x.size(), 1001);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_DOUBLE_EQ(x[1], 0.1);
    EXPECT_EQ(x[1000], 100.0);
    EXPECT_NEAR(y[250], 3.3, 1e-12);
    EXPECT_EQ(shown[0][2].toString(), QStringLiteral("SOC"));
    EXPECT_EQ(shown[0][3].toString(), QStringLiteral("电压"));
    EXPECT_EQ(shown[0][4].toString(), QStringLiteral("%"));
    EXPECT_EQ(shown[0][5].toString(), QStringLiteral("V"));
    EXPECT_EQ(shown[0][6].toString(), QStringLiteral("Cell Voltage-SOC (State of Charge) Curve"));
    EXPECT_TRUE(shown[0][7].toBool());
    ui().comboBatSimCurve->setEditable(true);
    // A name that matches no loaded model gives no preview, so the spy count stays at 1.
    ui().comboBatSimCurve->setEditText(QStringLiteral("nothing"));
    battery->handle_preview_clicked(); // on_btnBatSimPreview_clicked
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(BatterySim, StartWithoutModelWarnsAndChangesNothing)
{
    // The window is built without build(), so no model is loaded when start is clicked.
    make_window();
    prompts.answer_standard(QMessageBox::Ok);
    ui().btnBatSim->click();
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(last_box().standard.icon, QMessageBox::Warning);
    EXPECT_EQ(last_box().text, QStringLiteral("请先选择或加载电池模型曲线！"));
    EXPECT_FALSE(battery->running());
    expect_page_enabled(true);
}

TEST_F(BatterySim, SecondArrivalOfOneClickIsIgnoredAndTheGuardClearsLater)
{
    build();
    // The guard is measured on the test clock `now`, not in real time. After 0.04 s it still
    // holds, and after another 0.02 s (0.06 > 0.05) it clears.
    battery->set_guard_ms(50);
    prompts.answer_standard(QMessageBox::No);
    battery->handle_bat_sim_clicked();
    battery->handle_bat_sim_clicked(); // the by-name arrival of the same click
    EXPECT_TRUE(battery->running()); // no tester: it runs without the output
    EXPECT_EQ(prompts.shown().size(), 1u);
    now += 0.04;
    idle(100); // longer than the guard in real time, not on the window's clock
    battery->handle_bat_sim_clicked(); // still within 50 ms
    EXPECT_TRUE(battery->running());
    EXPECT_TRUE(battery->_bat_sim_processing);
    now += 0.02; // past the guard
    ASSERT_TRUE(wait_for([&] { return !battery->_bat_sim_processing; }, 2000));
    prompts.answer_standard(QMessageBox::Ok);
    battery->handle_bat_sim_clicked();
    EXPECT_FALSE(battery->running());
    EXPECT_EQ(last_box().text, QStringLiteral("电池模拟功能已停止！"));
    expect_page_enabled(true);
    EXPECT_EQ(ui().btnBatSim->text(), QStringLiteral("点击开启功能"));
}

// Capacity 10 Wh with 2 cells gives 10 × 2 × 3600 = 72000 J. At 20 % the stored 57600 J is the 80
// % still to be filled. A loop frequency of 80 Hz gives 1000/80 = 12.5 ms, set as 12.
TEST_F(BatterySim, StartSetsTheMembersThePageAndTheTimer)
{
    build();
    ui().spinBoxBatSimCurrent->setValue(20);
    ui().spinBoxBatSimStop->setValue(80);
    ui().spinBoxBatSimCap->setValue(10);
    ui().spinBoxBatSimCells->setValue(2);
    ui().spinBoxBatSimLoopFreq->setValue(80);
    QSignalSpy shown(battery, &kvt::BatterySimulation::display_data_signal);
    click_start(true);
    ASSERT_EQ(prompts.shown().size(), 1u);
    EXPECT_EQ(last_box().standard.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(last_box().standard.default_button, QMessageBox::No);
    EXPECT_EQ(last_box().text,
        QStringLiteral("是否要打开实时曲线监控窗口？\n\n电池模拟功能已在后台启动运行。"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0][0].value<QVector<double>>(), (QVector<double> { 0, 50, 100 }));
    // At start the preview signal carries the raw model points, and its title is the name followed
    // by a space.
    EXPECT_EQ(shown[0][6].toString(), QStringLiteral("Cell "));
    EXPECT_DOUBLE_EQ(battery->_bat_sim_total_energy, 72000.0);
    EXPECT_DOUBLE_EQ(battery->_bat_sim_used_energy, 57600.0);
    EXPECT_EQ(battery->_bat_sim_cells, 2);
    EXPECT_TRUE(battery->running());
    EXPECT_EQ(
        window->timer(RNLMainwindow::Timer::func_bat_sim)->interval(), 12); // 12.5 ms, half to even
    EXPECT_EQ(ui().labelBatSimTime->text(), QStringLiteral("Charge Time: 00:00:00"));
    EXPECT_EQ(ui().btnBatSim->text(), QStringLiteral("点击关闭功能"));
    expect_page_enabled(false);
    // The cell count is read once when the run starts, so changing it mid-run and ticking leaves
    // _bat_sim_cells at 2.
    ui().spinBoxBatSimCells->setValue(4); // no effect until the next start
    battery->func_bat_sim();
    EXPECT_EQ(battery->_bat_sim_cells, 2);
}

// Here 3600 J moves the charge from 20 % to 30 %, so the default capacity makes a total of 36000
// J. The highlighted voltage at 30 % is 3.0 + 30/50 × 0.6 = 3.36, and 3725 s reads as 01:02:05.
TEST_F(BatterySim, TicksBookEnergyShowSocAndHighlightTheVoltage)
{
    build();
    ui().spinBoxBatSimCurrent->setValue(20);
    ui().spinBoxBatSimStop->setValue(80);
    click_start();
    window->timer(RNLMainwindow::Timer::func_bat_sim)->stop(); // the test ticks by hand
    QSignalSpy points(battery, &kvt::BatterySimulation::highlight_point_signal);
    *synthetic_energy += 3600.0;
    now += 3725.0;
    battery->func_bat_sim();
    EXPECT_DOUBLE_EQ(ui().spinBoxBatSimCurrent->value(), 30.0);
    ASSERT_EQ(points.size(), 1);
    EXPECT_NEAR(points[0][0].toDouble(), 30.0, 1e-9);
    EXPECT_NEAR(points[0][1].toDouble(), 3.36, 1e-9);
    EXPECT_EQ(ui().labelBatSimTime->text(), QStringLiteral("Charge Time: 01:02:05"));
    EXPECT_TRUE(prompts.shown().size() == 1u); // the monitor question only
}

// Starting at 100 % with a 100 % target, the first tick finds nothing left to charge and stops
// with the completion box.
TEST_F(BatterySim, FullAtStartCompletesOnTheFirstTick)
{
    build();
    ui().spinBoxBatSimCurrent->setValue(100);
    ui().spinBoxBatSimStop->setValue(100);
    click_start();
    prompts.answer_standard(QMessageBox::Ok);
    battery->func_bat_sim();
    EXPECT_FALSE(battery->running());
    EXPECT_EQ(last_box().text, QStringLiteral("电池充电已完成！\n\n电池模拟功能已自动停止。"));
    expect_page_enabled(true);
    EXPECT_DOUBLE_EQ(ui().spinBoxBatSimCurrent->value(), 100.0);
}

// A 50 % target below the 90 % start ends at the first tick. The huge energy added overshoots, yet
// the SOC box shows 100, not more.
TEST_F(BatterySim, TargetBelowThePresentCompletesAtOnceAndOvershootReadsAtMostFull)
{
    build();
    ui().spinBoxBatSimCurrent->setValue(90);
    ui().spinBoxBatSimStop->setValue(50);
    click_start();
    prompts.answer_standard(QMessageBox::Ok);
    *synthetic_energy += 1e9;
    battery->func_bat_sim();
    EXPECT_FALSE(battery->running());
    EXPECT_DOUBLE_EQ(ui().spinBoxBatSimCurrent->value(), 100.0);
}

// Tests that start a real connection to the emulator (build(false)) instead of the synthetic
// energy.
class BatterySimLive : public BatterySim
{
};

// Default cells with capacity 10 Wh make 36000 J, so each 3600 J step adds 10 points. The output
// is switched off only after the sixth step reaches 80 %. The second run starts from 80 %, which
// leaves 7200 J (20 %) to fill.
TEST_F(BatterySimLive, TwentyToEightyPercentRunSwitchesTheOutputOffAndASecondRunOnAgain)
{
    build(false);
    connect_emulator();
    ui().spinBoxBatSimCurrent->setValue(20);
    ui().spinBoxBatSimStop->setValue(80);
    ui().spinBoxBatSimCap->setValue(10);
    ui().spinBoxBatSimLoopFreq->setValue(100);
    click_start();
    ASSERT_TRUE(wait_for([&] { return battery->running(); }));
    ASSERT_TRUE(wait_for([&] { return text_count(kOn) == 1; }));
    prompts.answer_standard(QMessageBox::Ok);
    // 21,600 J must flow: 3,600 J a step, checked between steps.
    for (int step = 1; step <= 6 && battery->running(); ++step) {
        *synthetic_energy += 3600.0;
        // Each step waits until the tick has turned the new energy into the expected SOC before
        // adding more, so no step is skipped.
        ASSERT_TRUE(wait_for([&] {
            return std::abs(ui().spinBoxBatSimCurrent->value() - (20.0 + 10 * step)) < 1e-9;
        }));
        if (step < 6) {
            EXPECT_TRUE(battery->running()) << step;
            EXPECT_EQ(text_count(kOff), 0);
        }
    }
    ASSERT_TRUE(wait_for([&] { return !battery->running(); }));
    EXPECT_DOUBLE_EQ(ui().spinBoxBatSimCurrent->value(), 80.0);
    ASSERT_TRUE(wait_for([&] { return text_count(kOff) == 1; }));
    EXPECT_EQ(last_box().standard.icon, QMessageBox::Information);
    EXPECT_EQ(last_box().title, QStringLiteral("电池模拟"));
    EXPECT_EQ(last_box().text, QStringLiteral("电池充电已完成！\n\n电池模拟功能已自动停止。"));
    expect_page_enabled(true);
    EXPECT_EQ(ui().btnBatSim->text(), QStringLiteral("点击开启功能"));

    ui().spinBoxBatSimStop->setValue(90);
    click_start();
    ASSERT_TRUE(wait_for([&] { return battery->running(); }));
    ASSERT_TRUE(wait_for([&] { return text_count(kOn) == 2; }));
    EXPECT_DOUBLE_EQ(battery->_bat_sim_used_energy, 7200.0); // continues from 80 %
    prompts.answer_standard(QMessageBox::Ok);
    click();
    EXPECT_FALSE(battery->running());
    EXPECT_EQ(last_box().text, QStringLiteral("电池模拟功能已停止！"));
    idle(100);
    // Only the automatic stop at the target sent OUTP OFF; the manual stop did not add another.
    EXPECT_EQ(text_count(kOff), 1); // stopping by hand leaves the output alone
}

// While stable_checker runs, the start is still waiting before the simulation begins. A disconnect
// in that window returns the page to idle without a run and without a box; the one prompt counted
// is the monitor question.
TEST_F(BatterySimLive, DisconnectDuringTheStableWaitResetsThePage)
{
    build(false);
    connect_emulator();
    click_start();
    ASSERT_TRUE(
        window->timer(RNLMainwindow::Timer::stable_checker)->isActive()); // the wait is pending
    expect_page_enabled(false);
    ui().btnConnect->click(); // disconnect
    ASSERT_FALSE(window->api);
    expect_page_enabled(true);
    EXPECT_EQ(ui().btnBatSim->text(), QStringLiteral("点击开启功能"));
    idle(150);
    EXPECT_FALSE(battery->running());
    EXPECT_EQ(prompts.shown().size(), 1u); // no box for the stop
}

// A loss report from the acquisition thread, unlike a disconnect click, does not cancel the
// pending start, and the run begins afterwards.
TEST_F(BatterySimLive, LinkLostDuringTheStableWaitStillStartsTheSimulation)
{
    build(false);
    connect_emulator();
    click_start();
    ASSERT_TRUE(window->timer(RNLMainwindow::Timer::stable_checker)->isActive());
    window->handle_connection_change(false); // the acquisition thread's loss report
    ASSERT_TRUE(wait_for([&] { return battery->running(); }, 1000));
    EXPECT_EQ(ui().btnBatSim->text(), QStringLiteral("点击关闭功能"));
    expect_page_enabled(false);
    prompts.answer_standard(QMessageBox::Ok);
    click(); // and it stops as usual
    EXPECT_FALSE(battery->running());
    expect_page_enabled(true);
}

TEST_F(BatterySimLive, DeclinedOutputConfirmationStillStartsWithTheOutputOff)
{
    build(false);
    // With the output warning on, a confirmation box comes before OUTP ON. The scripted answers
    // are No to the monitor question and "no" to that confirmation.
    window->setting.set_output_warning(true);
    connect_emulator();
    prompts.answer_standard(QMessageBox::No);
    prompts.answer_custom(CustomAnswer::no());
    click();
    EXPECT_TRUE(battery->running());
    idle(100);
    EXPECT_EQ(text_count(kOn), 0);
}

TEST_F(BatterySimLive, StopTimersStopsARunningSimulationWithoutABox)
{
    build(false);
    connect_emulator();
    click_start();
    ASSERT_TRUE(wait_for([&] { return battery->running(); }));
    // stopMyTimer ends the run with no box of its own; the one prompt counted is the monitor
    // question from the start.
    window->stopMyTimer();
    EXPECT_FALSE(battery->running());
    expect_page_enabled(true);
    EXPECT_EQ(prompts.shown().size(), 1u);
}

// The window's own simulation, as the program builds it: the example model from the context,
// the by-name preview slot, the simulation's signals passed on as the window's.
TEST(BatterySimWindow, ExampleModelAtConstructionAndPreviewThroughTheWindowsSignal)
{
    QTemporaryDir dir;
    // The window is built straight from an AppContext, as in the program. BAT_EXAMPLE_PATH is
    // loaded during construction, so the combo already holds "Li-ion".
    kvt::AppContext ctx;
    ctx.SETTING_FILE = dir.filePath("settings.json");
    ctx.ARG_PATH = dir.path();
    ctx.BAT_EXAMPLE_PATH = QStringLiteral(KVT_SOURCE_DIR "/resources/Li-ion.csv");
    kvt::test::ScriptedPrompts prompts;
    RNLMainwindow window(ctx);
    const kvt::test::MainFormView form(&window);
    EXPECT_EQ(form.comboBatSimCurve->count(), 1);
    EXPECT_EQ(form.comboBatSimCurve->currentText(), QStringLiteral("Li-ion"));
    // The spy watches the window's signal, not the simulation's, so a count of 1 shows the signal
    // is passed on.
    QSignalSpy shown(&window, &RNLMainwindow::display_data_signal);
    form.btnBatSimPreview->click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0][0].value<QVector<double>>().size(), 1001);
    EXPECT_EQ(shown[0][6].toString(), QStringLiteral("Li-ion Voltage-SOC (State of Charge) Curve"));
    EXPECT_TRUE(prompts.shown().empty());
}
