// The battery simulation of the main window's battery page: the tester stands in for a battery
// being charged. The energy the tester measures flowing in (the window's running energy
// counter) is booked into a battery model; its state of charge and the model's voltage for it
// go to the page and, as a highlighted point, to the result graph window; at the target state
// of charge the output is switched off. GUI thread only.
#pragma once

#include "battery_model.h"
#include "main_window_host.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <functional>
#include <map>
#include <utility>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace kvt {

/// The battery simulation page's widgets, by their form names; the main window fills them
/// from its form.
struct BatterySimWidgets
{
    QComboBox* comboBatSimCurve = nullptr;
    QPushButton* btnBatSimPreview = nullptr;
    QPushButton* btnBatSim = nullptr;
    QDoubleSpinBox* spinBoxBatSimCap = nullptr;
    QSpinBox* spinBoxBatSimCells = nullptr;
    QDoubleSpinBox* spinBoxBatSimCurrent = nullptr;
    QDoubleSpinBox* spinBoxBatSimRes = nullptr;
    QDoubleSpinBox* spinBoxBatSimStop = nullptr;
    QDoubleSpinBox* spinBoxBatSimLoopFreq = nullptr;
    QLabel* labelBatSimTime = nullptr;
    QScrollArea* scrollAreaBatSim = nullptr;
};

/// What the simulation needs of the main window's output bookkeeping and clocks.
struct BatterySimHooks
{
    /// Writes the output state (RNLMainwindow::output_state(bool)).
    std::function<void(bool)> set_output_state;
    /// Switches the output on and calls back once it is stable (RNLMainwindow::wait_output_stable).
    std::function<void(std::function<void()>)> wait_output_stable;
    /// True while a stable wait is pending (the window's stable_checker_timer is active); after
    /// wait_output_stable returns, false with no callback means the output was not switched on
    /// (no tester, or the user said no) and the simulation starts at once.
    std::function<bool()> output_wait_pending;
    /// The window's continuous_energy_counter, J.
    std::function<double()> energy_counter;
    /// Monotonic seconds.
    std::function<double()> clock;
};

class BatterySimulation : public QObject
{
    Q_OBJECT

public:
    using Series = std::pair<std::vector<double>, std::vector<double>>; ///< (soc %, voltage V)

    /// `func_bat_sim_timer` is the window's timer (connected here to func_bat_sim). Connects
    /// btnBatSim's click to handle_bat_sim_clicked (the window's explicit connection; with the
    /// window's by-name slot each click arrives twice, and the guard drops the second).
    BatterySimulation(const BatterySimWidgets& ui, MainWindowHost& host, QTimer* func_bat_sim_timer,
        BatterySimHooks hooks, QObject* parent = nullptr);

    /// Reads a model file and stores it under its name (replacing a model of that name), lists
    /// the name in comboBatSimCurve once and selects it. Throws BatteryModelError with nothing
    /// changed when the file cannot be used.
    void load_battery_model(const QString& path);
    /// The example model at construction: a failure is logged and the page starts without it.
    bool load_example_model(const QString& path);

    /// The load button: an open dialog, then load_battery_model; a refused file gets a
    /// warning box naming the reason.
    void handle_load_clicked();
    /// The preview button: the current model sampled at 0, 0.1 ... 100 % to the result window.
    void handle_preview_clicked();
    /// The start/stop button.
    void handle_bat_sim_clicked();
    /// The simulation tick (slot of func_bat_sim_timer).
    void func_bat_sim();
    /// stopMyTimer's step: a running (or output-waiting) simulation stops without a box and
    /// the page is enabled again.
    void handle_stop_timers();

    /// Enables or disables the page's controls inside scrollAreaBatSim: every push button but
    /// the preview, every decimal spin box and every combo box.
    void set_batsim_widget_enabled(bool enabled);

    bool running() const { return timer_->isActive(); }

    /// Re-entry guard length of the start/stop button, ms, measured on the hooks' clock.
    void set_guard_ms(int ms) { guard_s_ = ms / 1000.0; }

    std::map<QString, Series> _battery_models;
    std::vector<double> _bat_sim_soc;
    std::vector<double> _bat_sim_voltage;
    int _bat_sim_cells = 1;
    double _bat_sim_total_energy = 0.0;
    double _bat_sim_used_energy = 0.0; ///< E_missing
    double _bat_sim_stop_energy = 0.0;
    double _bat_sim_res = 0.0; ///< mOhm per cell, read at start, used nowhere
    double _bat_sim_last_e_temp = 0.0;
    double _bat_sim_start_time = 0.0;
    bool _bat_sim_processing = false;

signals:
    void display_data_signal(const QVector<double>& x, const QVector<double>& y,
        const QString& x_label, const QString& y_label, const QString& x_unit,
        const QString& y_unit, const QString& title, bool flag);
    void highlight_point_signal(double x, double y);

private:
    void start_simulation();
    void stop_simulation(bool tell_user);
    void start_timer();
    /// Ends the re-entry guard once its time has passed on the clock, else looks again then.
    void end_guard_when_due();
    /// Page back to idle: controls enabled, the start text on btnBatSim.
    void reset_page();
    QWidget* box_parent();

    BatterySimWidgets ui_;
    MainWindowHost& host_;
    QTimer* timer_;
    BatterySimHooks hooks_;
    QTimer guard_timer_; // looks at the clock when the guard should have passed
    double guard_s_ = 0.5;
    double guard_until_ = 0.0;
    bool waiting_output_ = false;
    unsigned wait_token_ = 0; // a stale stable callback (after a stop) starts nothing
};

} // namespace kvt
