/*
 * Runs the battery page's simulation. It loads voltage-SOC models into _battery_models and
 * previews them. On start it copies the chosen model and its energy figures, asks the hooks to
 * switch the output on, and, once the output is stable or known to stay off, runs the window's
 * timer. Each tick subtracts the energy counter's growth from the missing energy, then shows the
 * resulting state of charge, the model voltage and the elapsed time, and switches the output off
 * at the stop energy. A click guard drops repeated start/stop clicks until guard_s_ after each
 * call, and wait_token_ lets a stop cancel a pending stable callback.
 */
#include "battery_simulation.h"

#include "data_limits.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "rnl_custom.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kvt {

namespace {

    // The battery simulation's standard boxes are not translated.
    const QString kBoxTitle = QStringLiteral("电池模拟");

} // namespace

BatterySimulation::BatterySimulation(const BatterySimWidgets& ui, MainWindowHost& host,
    QTimer* func_bat_sim_timer, BatterySimHooks hooks, QObject* parent)
    : QObject(parent), ui_(ui), host_(host), timer_(func_bat_sim_timer), hooks_(std::move(hooks))
{
    // Single-shot, because end_guard_when_due restarts it itself whenever the clock shows time
    // still left.
    guard_timer_.setSingleShot(true);
    connect(&guard_timer_, &QTimer::timeout, this, &BatterySimulation::end_guard_when_due);
    connect(timer_, &QTimer::timeout, this, &BatterySimulation::func_bat_sim);
    connect(ui_.btnBatSim, &QPushButton::clicked, this, &BatterySimulation::handle_bat_sim_clicked);
}

QWidget* BatterySimulation::box_parent()
{
    return host_.host_window();
}

// ---- models ---------------------------------------------------------------------------------

void BatterySimulation::load_battery_model(const QString& path)
{
    // Reading comes before any change, so a throw from read_battery_model leaves the map and the
    // combo box as they were.
    BatteryModel model = read_battery_model(path);
    gui_recording_log().info(
        "Battery model {} loaded from {} ({} points)", model.name, path, model.soc.size());
    // Only soc and voltage are moved out; model.name is still intact for the combo box calls
    // below.
    _battery_models[model.name] = { std::move(model.soc), std::move(model.voltage) };
    if (ui_.comboBatSimCurve->findText(model.name) < 0)
        ui_.comboBatSimCurve->addItem(model.name);
    ui_.comboBatSimCurve->setCurrentText(model.name);
}

// Returns false instead of throwing, so a broken example file never stops the page from being
// built.
bool BatterySimulation::load_example_model(const QString& path)
{
    try {
        load_battery_model(path);
        return true;
    } catch (const BatteryModelError& e) {
        gui_recording_log().error(
            "The example battery model {} cannot be used: {}", path, e.what());
        return false;
    }
}

void BatterySimulation::handle_load_clicked()
{
    const QString path =
        get_open_file_name(box_parent(), QCoreApplication::translate("RNLMainwindow", "打开"),
            QString(), QCoreApplication::translate("RNLMainwindow", "CSV文件 (*.csv)"));
    // An empty path means the dialog was cancelled, so nothing is loaded and no box is shown.
    if (path.isEmpty())
        return;
    try {
        load_battery_model(path);
    } catch (const BatteryModelError& e) {
        gui_recording_log().error("Battery model {} refused: {}", path, e.what());
        warning(box_parent(), kBoxTitle,
            QStringLiteral("无法加载电池模型：%1\n%2")
                .arg(QFileInfo(path).fileName(), QString::fromStdString(e.what())));
    }
}

void BatterySimulation::handle_preview_clicked()
{
    const QString name = ui_.comboBatSimCurve->currentText();
    const auto it = _battery_models.find(name);
    if (it == _battery_models.end())
        return;
    // There are 1001 samples at i / 10.0: i = 0 gives 0 %, i = 505 gives 50.5 %, and i = 1000
    // gives 100 %, so the step is 0.1 %.
    constexpr int kPoints = 1001;
    QVector<double> soc(kPoints);
    QVector<double> voltage(kPoints);
    for (int i = 0; i < kPoints; ++i) {
        soc[i] = i / 10.0;
        voltage[i] = interpolate_clamped(it->second.first, it->second.second, soc[i]);
    }
    emit display_data_signal(soc, voltage, QCoreApplication::translate("RNLMainwindow", "SOC"),
        QCoreApplication::translate("RNLMainwindow", "电压"), QStringLiteral("%"),
        QStringLiteral("V"), name + QStringLiteral(" Voltage-SOC (State of Charge) Curve"), true);
}

// ---- page -----------------------------------------------------------------------------------

void BatterySimulation::set_batsim_widget_enabled(bool enabled)
{
    QWidget* area = ui_.scrollAreaBatSim;
    // The preview button stays usable while a simulation runs, so the curve can still be looked
    // at.
    for (QPushButton* b : area->findChildren<QPushButton*>()) {
        if (b != ui_.btnBatSimPreview)
            b->setEnabled(enabled);
    }
    for (QDoubleSpinBox* s : area->findChildren<QDoubleSpinBox*>())
        s->setEnabled(enabled);
    for (QComboBox* c : area->findChildren<QComboBox*>())
        c->setEnabled(enabled);
}

void BatterySimulation::reset_page()
{
    set_batsim_widget_enabled(true);
    ui_.btnBatSim->setText(QCoreApplication::translate("RNLMainwindow", "点击开启功能"));
}

// ---- start and stop -------------------------------------------------------------------------

void BatterySimulation::handle_bat_sim_clicked()
{
    if (_bat_sim_processing)
        return; // the second arrival of one click, or a click too soon after the last
    _bat_sim_processing = true;

    // The destructor runs when this call returns and also when it throws. The guard therefore
    // starts counting from the end of any modal boxes opened inside, and clicks that arrive while
    // they are open are dropped.
    struct ClearLater
    {
        BatterySimulation& self;

        ~ClearLater() // 500 ms after this call ends, whichever way
        {
            // With the default guard_s_ of 0.5 and the clock at 12.0 s, the guard lasts until 12.5
            // s.
            self.guard_until_ = self.hooks_.clock() + self.guard_s_;
            self.end_guard_when_due();
        }
    } clear_later { *this };

    // A simulation still waiting for the output counts as running, so a click during the wait
    // stops it and does not start a second one.
    if (timer_->isActive() || waiting_output_)
        stop_simulation(true);
    else
        start_simulation();
}

void BatterySimulation::end_guard_when_due()
{
    const double left_s = guard_until_ - hooks_.clock();
    if (left_s <= 0) {
        _bat_sim_processing = false;
        return;
    }
    // Rounds up so the timer never fires before the guard's end. For example, 0.3004 s left
    // becomes 301 ms. An early wake-up only starts the timer again for the remainder.
    guard_timer_.start(std::max(1, static_cast<int>(std::ceil(left_s * 1000.0))));
}

void BatterySimulation::stop_simulation(bool tell_user)
{
    timer_->stop();
    waiting_output_ = false;
    // Changing the token makes any stable callback still pending from the last start do nothing.
    ++wait_token_;
    reset_page();
    gui_recording_log().info("Battery simulation stopped");
    if (tell_user)
        information(box_parent(), kBoxTitle, QStringLiteral("电池模拟功能已停止！"));
}

void BatterySimulation::handle_stop_timers()
{
    if (timer_->isActive() || waiting_output_)
        stop_simulation(false);
}

void BatterySimulation::start_simulation()
{
    const QString name = ui_.comboBatSimCurve->currentText();
    const auto it = _battery_models.find(name);
    if (it == _battery_models.end()) {
        warning(box_parent(), kBoxTitle, QStringLiteral("请先选择或加载电池模型曲线！"));
        return;
    }
    // These are copies, so loading a model under the same name during a run does not change the
    // running curve.
    _bat_sim_soc = it->second.first;
    _bat_sim_voltage = it->second.second;
    _bat_sim_cells = ui_.spinBoxBatSimCells->value();
    const BatteryEnergies e = battery_energies(ui_.spinBoxBatSimCap->value(), _bat_sim_cells,
        ui_.spinBoxBatSimCurrent->value(), ui_.spinBoxBatSimStop->value());
    _bat_sim_total_energy = e.total;
    _bat_sim_used_energy = e.missing;
    _bat_sim_stop_energy = e.stop;
    _bat_sim_res = ui_.spinBoxBatSimRes->value();
    // This is the counter's baseline, so the first tick counts only the energy that flowed in
    // after start.
    _bat_sim_last_e_temp = hooks_.energy_counter();
    gui_recording_log().info(
        "Battery simulation of {}: E_total={} J, E_missing={} J, E_stop={} J, {} cells", name,
        e.total, e.missing, e.stop, _bat_sim_cells);

    ui_.labelBatSimTime->setText(QStringLiteral("Charge Time: 00:00:00"));
    ui_.btnBatSim->setText(QCoreApplication::translate("RNLMainwindow", "点击关闭功能"));
    set_batsim_widget_enabled(false);

    if (ask_yes_no(box_parent(), kBoxTitle,
            QStringLiteral("是否要打开实时曲线监控窗口？\n\n电池模拟功能已在后台启动运行。"),
            QMessageBox::No)) {
        emit display_data_signal(QVector<double>(_bat_sim_soc.begin(), _bat_sim_soc.end()),
            QVector<double>(_bat_sim_voltage.begin(), _bat_sim_voltage.end()),
            QCoreApplication::translate("RNLMainwindow", "SOC"),
            QCoreApplication::translate("RNLMainwindow", "电压"), QStringLiteral("%"),
            QStringLiteral("V"), name + QLatin1Char(' '), true);
    }

    // Set before the wait starts, so a stop click during the wait is routed to stop_simulation.
    waiting_output_ = true;
    const unsigned token = ++wait_token_;
    // Shared, because the callback may be called later, after this function has returned. Only the
    // callback sets the flag, so the check below can tell whether it already ran inside
    // wait_output_stable.
    auto called = std::make_shared<bool>(false);
    hooks_.wait_output_stable([this, token, called] {
        *called = true;
        // Runs the timer only if no stop or restart happened since this start and the simulation
        // is still waiting.
        if (token == wait_token_ && waiting_output_)
            start_timer();
    });
    // No tester, or the user kept the output off: no callback comes, the simulation runs anyway.
    if (!*called && waiting_output_ && token == wait_token_
        && !(hooks_.output_wait_pending && hooks_.output_wait_pending())) {
        gui_recording_log().info("The output was not switched on; the simulation runs without it");
        start_timer();
    }
}

void BatterySimulation::start_timer()
{
    // Cleared first, so from here on only the timer's activity marks the simulation as running.
    waiting_output_ = false;
    const int interval = rate_interval_ms(ui_.spinBoxBatSimLoopFreq->value());
    timer_->start(interval);
    // Taken when the timer starts, so the time shown excludes the wait for the output.
    _bat_sim_start_time = hooks_.clock();
    gui_recording_log().info("Battery simulation running every {} ms", interval);
}

// ---- tick -----------------------------------------------------------------------------------

void BatterySimulation::func_bat_sim()
{
    const double counter = hooks_.energy_counter();
    const double add = counter - _bat_sim_last_e_temp;
    _bat_sim_last_e_temp = counter;
    // Energy that flowed in reduces the missing energy. For example, 36000 J missing and a counter
    // rise of 120 J leave 35880 J.
    _bat_sim_used_energy -= add;
    // A few microjoules of rounding never keep a reached target from completing.
    if (_bat_sim_used_energy <= _bat_sim_stop_energy + 1e-9 * _bat_sim_total_energy) {
        gui_recording_log().info("Battery simulation target reached; switching the output off");
        hooks_.set_output_state(false);
        // This stops the timer directly, not through stop_simulation, and no box asks the user
        // first. The rest of this tick still runs, so the page shows the final state of charge.
        timer_->stop();
        reset_page();
        information(box_parent(), kBoxTitle,
            QStringLiteral("电池充电已完成！\n\n电池模拟功能已自动停止。"));
    }
    // Clamped so that overshoot on the final tick does not feed soc_percent a negative missing
    // energy.
    if (_bat_sim_used_energy < 0)
        _bat_sim_used_energy = 0;
    const double soc = soc_percent(_bat_sim_total_energy, _bat_sim_used_energy);
    // The current state of charge is written back into its spin box, so the page shows it live.
    ui_.spinBoxBatSimCurrent->setValue(soc);
    const double voltage = interpolate_clamped(_bat_sim_soc, _bat_sim_voltage, soc);
    emit highlight_point_signal(soc, voltage);
    ui_.labelBatSimTime->setText(
        QStringLiteral("Charge Time: ") + charge_time_text(hooks_.clock() - _bat_sim_start_time));
}

} // namespace kvt
