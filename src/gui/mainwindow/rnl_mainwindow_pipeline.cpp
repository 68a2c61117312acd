// The sample pipeline, the readouts, the window's timers and the output bookkeeping.
#include "applestyledisplay.h"
#include "battery_simulation.h"
#include "data_limits.h"
#include "kvt_log.h"
#include "kvt_loggers.h"
#include "live_chart.h"
#include "mainwindow_ui.h"
#include "recorder.h"
#include "refresh_gate.h"
#include "rnl_custom.h"
#include "rnl_mainwindow.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

using kvt::mainwindow_log;

int round_ms(double ms)
{
    return std::max(1, static_cast<int>(std::nearbyint(ms)));
}

} // namespace

// ---- pipeline -------------------------------------------------------------------------------

void RNLMainwindow::state_callback(double volt, double curr, double timestamp, bool state)
{
    const std::uint64_t n = ++state_callback_count_;
    if (kvt::log::is_counted_call(n, 50, 5))
        mainwindow_log().info(
            "state_callback #{}: V={} A={} t={} state={}", n, volt, curr, timestamp, state);
    _output_state_cache = state;
    const CalibratedSample s = calibrate_sample(volt, curr, setting);
    if (recorder_)
        recorder_->on_sample(s.volt, s.curr, timestamp);
    // After a link loss the time the link was down is not booked.
    const kvt::RealtimeData::Appended a =
        data.append_sample(s.volt, s.curr, timestamp, open_r, rebase_energy_);
    rebase_energy_ = false;
    continuous_energy_counter_ += a.energy_j;
    fps_counter.tick(a.timestamp);
    for (kvt::RefreshGate* gate : { draw_gate_, lcd_gate_, update_state_gate_ }) {
        if (gate)
            gate->work_arrived();
    }
    if (n % 100 == 0 && chart_)
        chart_->ensureTimeAxisVisible();
}

void RNLMainwindow::show_zero_readouts()
{
    // The zero sample of a disconnect is for the readouts only: 0 V was never measured, so
    // the store, the chart, a recording and the rate meter keep what the tester sent.
    _output_state_cache = false;
    data.take_readout(); // samples the readout timer had not shown yet are stale now
    fps_counter.clear();
    const int decimals = 3 + interp;
    for (AppleStyleDisplay* lcd : { ui->lcdVoltage, ui->lcdCurrent, ui->lcdPower })
        lcd->display(QString::number(0.0, 'f', decimals));
    emit uip_values_signal(0.0, 0.0, 0.0);
    if (chart_)
        chart_->update_fps_label(0.0);
}

void RNLMainwindow::update_state_lcd()
{
    const std::uint64_t n = ++lcd_count_;
    const bool logged = kvt::log::is_counted_call(n, 50, 5);
    const std::optional<kvt::RealtimeData::Readout> r = data.take_readout();
    if (!r) {
        // Only a stream that stopped is worth a warning: the refresh runs when samples arrive,
        // and the quiet timer calls it once they have not for a while.
        if (samples_flowing_)
            mainwindow_log().warning("update_state_lcd #{}: no new samples", n);
        samples_flowing_ = false;
        return;
    }
    samples_flowing_ = true;
    if (lcd_gate_ && lcd_gate_->started())
        samples_quiet_timer_->start();
    const double vavg = r->vavg;
    const double iavg = r->iavg;
    const double energy = r->energy_j;
    if (logged)
        mainwindow_log().info("update_state_lcd #{}: V={} A={} E={}", n, vavg, iavg, energy);
    const int decimals = 3 + interp;
    auto show = [decimals](AppleStyleDisplay* lcd, double value) {
        lcd->display(QString::number(value, 'f', decimals));
    };
    if (r->avg_power_w) {
        show(ui->lcdAvgPower, *r->avg_power_w);
        show(ui->lcdResistence, energy / 3600.0);
        show(ui->lcdEnerge, energy);
    }
    const double power = vavg * iavg;
    show(ui->lcdVoltage, vavg);
    show(ui->lcdCurrent, iavg);
    show(ui->lcdPower, power);
    emit uip_values_signal(vavg, iavg, power);
}

// ---- timers ---------------------------------------------------------------------------------

void RNLMainwindow::initTimer()
{
    draw_graph_timer = new QTimer(this); // draw_graph: chart helper connects it
    state_lcd_timer = new QTimer(this);
    update_state_timer = new QTimer(this);
    stable_checker_timer = new QTimer(this);
    graph_record_save_timer = new QTimer(this); // recording save: recording helper
    func_bat_sim_timer = new QTimer(this); // battery simulation step: battery helper
    auto_version_check_timer = new QTimer(this); // start-up version check: updates helper
    auto_version_check_timer->setSingleShot(true);
    connect(
        auto_version_check_timer, &QTimer::timeout, this, &RNLMainwindow::check_version_on_startup);
    connect(stable_checker_timer, &QTimer::timeout, this, &RNLMainwindow::stable_checker);
    // The chart, the readouts and the output state show what the samples bring: each runs when
    // samples have arrived, at most once per its timer's interval, and sleeps while none come.
    auto clock = [this] { return now(); };
    draw_gate_ = new kvt::RefreshGate(
        draw_graph_timer, [this] { chart_->draw_graph(); }, clock, this);
    lcd_gate_ = new kvt::RefreshGate(
        state_lcd_timer, [this] { update_state_lcd(); }, clock, this);
    update_state_gate_ = new kvt::RefreshGate(
        update_state_timer, [this] { update_state(); }, clock, this);
    // Once samples stop, the rate label falls to 0 (after the rate meter's idle time) and the
    // readouts note it, on one tick of their own.
    samples_quiet_timer_ = new QTimer(this);
    samples_quiet_timer_->setSingleShot(true);
    samples_quiet_timer_->setInterval(
        static_cast<int>(std::lround(fps_counter.idle_s * 1000.0)) + 100);
    connect(samples_quiet_timer_, &QTimer::timeout, this, [this] {
        chart_->draw_graph();
        update_state_lcd();
    });
}

void RNLMainwindow::start_refreshes()
{
    draw_gate_->start(draw_interval_ms());
    lcd_gate_->start(lcd_interval_ms());
    update_state_gate_->start(100);
}

void RNLMainwindow::stop_refreshes()
{
    draw_gate_->stop();
    lcd_gate_->stop();
    update_state_gate_->stop();
    samples_quiet_timer_->stop();
}

int RNLMainwindow::draw_interval_ms() const
{
    return std::min(round_ms(data_ms), kvt::rate_interval_ms(setting.graph_max_fps()));
}

int RNLMainwindow::lcd_interval_ms() const
{
    return std::min(round_ms(data_ms), kvt::rate_interval_ms(setting.state_fps()));
}

void RNLMainwindow::startMyTimer()
{
    data.restart_timing(now());
    emit set_data_freq_signal(data_ms);
    start_refreshes();
}

void RNLMainwindow::stopMyTimer()
{
    draw_gate_->stop();
    lcd_gate_->stop();
    samples_quiet_timer_->stop();
    emit set_data_freq_signal(0);
    if (battery_sim_)
        battery_sim_->handle_stop_timers();
    if (recorder_)
        recorder_->handle_stop_timers();
    if (stable_checker_timer->isActive())
        stable_checker_timer->stop();
    update_state_gate_->stop();
}

// ---- output bookkeeping ---------------------------------------------------------------------

void RNLMainwindow::output_state(bool value)
{
    if (!api)
        return;
    if (!api->kvt_protocol()) {
        mainwindow_log().warning(
            "Output {} ignored: the tester is in bootloader mode", value ? "on" : "off");
        return;
    }
    if (last_output_command_ && *last_output_command_ == value)
        return;
    if (value && setting.output_warning()
        && !CustomMessageBox::question(this, tr("警告"), tr("确定要打开输出?"))) {
        return;
    }
    _output_state = value;
    last_output_command_ = value;
    emit set_output_signal(value);
    update_state();
}

void RNLMainwindow::update_state()
{
    if (!api)
        return;
    output_state_str = _output_state_cache ? QStringLiteral("on") : QStringLiteral("off");
    // The command decides; the samples' flag (on whenever samples flow) only stands in
    // before the first command of a connection.
    _output_state = last_output_command_.value_or(_output_state_cache);
    ui->frameOutputSetting->setEnabled(true);
}

void RNLMainwindow::wait_output_stable(std::function<void()> callback)
{
    output_state(true);
    if (!api || !_output_state) {
        mainwindow_log().warning("The output is not on; not waiting for it to settle");
        return;
    }
    stable_callback_ = std::move(callback);
    stable_start_time_ = now();
    stable_checker_timer->start(50);
}

void RNLMainwindow::stable_checker()
{
    mainwindow_log().info("Output is stable after {:.3f}s", now() - stable_start_time_);
    std::function<void()> callback = std::move(stable_callback_);
    stable_callback_ = nullptr;
    stable_checker_timer->stop();
    if (callback)
        callback();
}

// ---- slots ----------------------------------------------------------------------------------

void RNLMainwindow::set_interp(int value)
{
    interp = value;
    for (AppleStyleDisplay* lcd : { ui->lcdVoltage, ui->lcdCurrent, ui->lcdResistence, ui->lcdPower,
             ui->lcdAvgPower, ui->lcdEnerge })
        lcd->setDigitCount(6 + value);
}

void RNLMainwindow::set_data_fps(double val)
{
    if (!(val >= 1.0))
        return;
    data_ms = val;
    emit set_data_freq_signal(val);
    if (draw_gate_)
        draw_gate_->set_interval(draw_interval_ms());
    if (lcd_gate_)
        lcd_gate_->set_interval(lcd_interval_ms());
    fps_counter.clear();
}

void RNLMainwindow::set_graph_max_fps(double)
{
    set_data_fps(ui->doubleSpinBoxSampleRate->value());
}

void RNLMainwindow::set_state_fps(double)
{
    set_data_fps(ui->doubleSpinBoxSampleRate->value());
}

void RNLMainwindow::set_data_length(int length)
{
    if (chart_)
        chart_->clear_without_question(length);
}

void RNLMainwindow::clear_buffer()
{
    if (chart_)
        chart_->clear_without_question();
}

void RNLMainwindow::on_btnRecordClear_clicked()
{
    data.reset_energy(now());
}
