// The sample pipeline, the readouts, the window's timers and the output bookkeeping.
#include "applestyledisplay.h"
#include "battery_simulation.h"
#include "data_limits.h"
#include "kvt_log.h"
#include "live_chart.h"
#include "mainwindow_ui.h"
#include "recorder.h"
#include "rnl_custom.h"
#include "rnl_mainwindow.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

const kvt::log::Logger& pipeline_log()
{
    static const kvt::log::Logger logger("kvt.pipeline");
    return logger;
}

int round_ms(double ms)
{
    // Rounds to the nearest millisecond and never returns less than 1, so a timer interval never
    // becomes 0.
    return std::max(1, static_cast<int>(std::nearbyint(ms)));
}

double mean(const std::vector<double>& v)
{
    // Precondition: v is not empty; update_state_lcd checks both lists before calling.
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

} // namespace

// ---- FPSCounter ---------------------------------------------------------------------------

FPSCounter::FPSCounter(Clock clock) : clock_(std::move(clock)) { }

void FPSCounter::tick(double stamp)
{
    if (!t_list.empty() && stamp - t > idle_s)
        t_list.clear(); // after a pause the rate is measured afresh
    if (!t_list.empty() && stamp <= t_list.back().first) {
        ++t_list.back().second; // same read (or a stamp that went back): same instant
    } else {
        t_list.emplace_back(stamp, 1);
        t = stamp;
    }
    // Keep the stamps of the last window_s, and always two, so slow rates still measure.
    while (t_list.size() > 2 && t - t_list[1].first >= window_s)
        t_list.pop_front();
}

void FPSCounter::clear()
{
    // Restarts the idle clock at now; fps() reads 0 until two new stamps arrive.
    t = clock_();
    t_list.clear();
    _fps = 0.0;
}

double FPSCounter::fps()
{
    // A span needs two stamps, and a counter idle for more than idle_s reads 0.
    if (t_list.size() < 2 || clock_() - t > idle_s) {
        _fps = 0.0;
        return 0.0;
    }
    // The oldest stamp opens the span; the samples after it fall inside it.
    int samples = 0;
    for (size_t i = 1; i < t_list.size(); ++i)
        samples += t_list[i].second;
    // Stamps 0.0, 0.1, 0.2 and 0.3 with one sample each give 3 samples over 0.3 s, which is 10 Hz.
    const double span = t - t_list.front().first;
    if (!(span > 0))
        return 0.0;
    const double r = samples / span;
    // A change of more than 2 Hz, or a first reading, is taken at once; smaller changes are eased
    // in, so at 10 Hz a reading of 11 moves the value to 10.2.
    if (std::fabs(r - _fps) > 2.0 || _fps == 0.0) {
        _fps = r;
    } else {
        // The step 2/_fps exceeds 1 below 2 Hz and would overshoot past r, even below zero;
        // held at 1 the value always lands between the old one and r.
        _fps += (r - _fps) * std::min(1.0, 2.0 / _fps);
    }
    return _fps;
}

// ---- calibration ----------------------------------------------------------------------------

CalibratedSample calibrate_sample(double volt, double curr, const kvt::Setting& setting)
{
    // Calibration is linear, k·x + b, and comes before the thresholds, which therefore apply to
    // calibrated values; anything below them, negative readings included, reads as 0.
    if (setting.use_cali()) {
        volt = volt * setting.v_cali_k() + setting.v_cali_b();
        curr = curr * setting.i_cali_k() + setting.i_cali_b();
    }
    if (volt < setting.v_threshold())
        volt = 0.0;
    if (curr < setting.i_threshold())
        curr = 0.0;
    return { volt, curr };
}

// ---- pipeline -------------------------------------------------------------------------------

void RNLMainwindow::state_callback(double volt, double curr, double timestamp, bool state)
{
    store_sample(volt, curr, timestamp, state, true);
}

// Both kinds of sample update the store; only from_tester samples reach the recorder and the rate
// counter.
void RNLMainwindow::store_sample(
    double volt, double curr, double timestamp, bool state, bool from_tester)
{
    const std::uint64_t n = ++state_callback_count_;
    if (kvt::log::is_counted_call(n, 50, 5))
        pipeline_log().info(
            "state_callback #{}: V={} A={} t={} state={}", n, volt, curr, timestamp, state);
    _output_state_cache = state;
    const CalibratedSample s = calibrate_sample(volt, curr, setting);
    // The disconnect's zero sample only clears the view: a recording keeps what was measured.
    if (recorder_ && from_tester)
        recorder_->on_sample(s.volt, s.curr, timestamp);
    {
        std::lock_guard<std::mutex> lock(data.sync_lock);
        data.voltage_tmp.push_back(s.volt);
        data.current_tmp.push_back(s.curr);
        // Bytes that arrived before the time origin was set (during the connect pauses) count
        // at the origin, so no interval is ever negative.
        timestamp = std::max(timestamp, data.last_time);
        // With dt made zero, this sample books no energy: a link down from 10 s to 40 s adds
        // nothing for those 30 s.
        if (rebase_energy_) {
            data.last_time = timestamp; // the time the link was down is not booked
            rebase_energy_ = false;
        }
        // Booked against the previous last_time, so the ring stores the previous sample's time
        // offset while the energy covers the gap up to this sample.
        const kvt::SampleBooking b =
            kvt::book_sample(s.volt, s.curr, timestamp, data.start_time, data.last_time, open_r);
        data.last_time = timestamp;
        continuous_energy_counter_ += b.energy_j;
        data.energy += b.energy_j;
        data.rings.append(s.volt, s.curr, b.power_w, b.resistance_ohm, b.stored_time);
        // The running total identifies the sample rather than a row, because rows shift once the
        // ring wraps.
        latest_sample_total_ = data.rings.total();
    }
    if (from_tester)
        fps_counter.tick(timestamp);
    // The axis check runs only on every 100th sample, outside the lock.
    if (n % 100 == 0 && chart_)
        chart_->ensureTimeAxisVisible();
}

// Maps the latest sample's running number to its current row: at length 5 with 12 appended, the
// rows hold samples 8..12 and sample 12 is row 4. Returns -1 if that sample was overwritten or the
// rings were cleared since.
int RNLMainwindow::latest_sample_row() const
{
    const std::uint64_t total = data.rings.total();
    if (latest_sample_total_ == 0 || latest_sample_total_ > total)
        return -1;
    const std::uint64_t first = total - static_cast<std::uint64_t>(data.rings.size());
    if (latest_sample_total_ <= first)
        return -1;
    return static_cast<int>(latest_sample_total_ - 1 - first);
}

void RNLMainwindow::update_state_lcd()
{
    const std::uint64_t n = ++lcd_count_;
    const bool logged = kvt::log::is_counted_call(n, 50, 5);
    double vavg = 0.0;
    double iavg = 0.0;
    double energy = 0.0;
    std::optional<double> avg_power;
    {
        std::lock_guard<std::mutex> lock(data.sync_lock);
        if (data.voltage_tmp.empty() || data.current_tmp.empty()) {
            if (logged)
                pipeline_log().warning("update_state_lcd #{}: no new samples", n);
            return;
        }
        vavg = mean(data.voltage_tmp);
        iavg = mean(data.current_tmp);
        // The lists are consumed, so each refresh averages only the samples since the previous
        // one.
        data.voltage_tmp.clear();
        data.current_tmp.clear();
        energy = data.energy;
        // Average power is energy over the time since the energy origin; until that span is
        // positive, the energy displays keep their values.
        const double span = data.last_time - data.eng_start_time;
        if (span > 0)
            avg_power = data.energy / span;
    }
    if (logged)
        pipeline_log().info("update_state_lcd #{}: V={} A={} E={}", n, vavg, iavg, energy);
    // Decimals follow interp as the digit count does in set_interp (6 + interp), which leaves
    // three digits before the point.
    const int decimals = 3 + interp;
    auto show = [decimals](AppleStyleDisplay* lcd, double value) {
        lcd->display(QString::number(value, 'f', decimals));
    };
    if (avg_power) {
        show(ui->lcdAvgPower, *avg_power);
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
    // Every timer is a child of the window and is destroyed with it; the helpers named here
    // connect their own timeouts.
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
    connect(state_lcd_timer, &QTimer::timeout, this, &RNLMainwindow::update_state_lcd);
    connect(update_state_timer, &QTimer::timeout, this, &RNLMainwindow::update_state);
    connect(stable_checker_timer, &QTimer::timeout, this, &RNLMainwindow::stable_checker);
}

int RNLMainwindow::draw_interval_ms() const
{
    // Uses the shorter of the sample interval and the interval for the configured maximum rate, so
    // the timer keeps pace with whichever is faster.
    return std::min(round_ms(data_ms), kvt::rate_interval_ms(setting.graph_max_fps()));
}

int RNLMainwindow::lcd_interval_ms() const
{
    return std::min(round_ms(data_ms), kvt::rate_interval_ms(setting.state_fps()));
}

void RNLMainwindow::startMyTimer()
{
    // The time origins and the energy are reset under the lock before any timer starts, so the
    // first sample's interval is measured from here.
    const double t = now();
    {
        std::lock_guard<std::mutex> lock(data.sync_lock);
        data.start_time = t;
        data.eng_start_time = t;
        data.last_time = t;
        data.energy = 0.0;
    }
    emit set_data_freq_signal(data_ms);
    draw_graph_timer->start(draw_interval_ms());
    state_lcd_timer->start(lcd_interval_ms());
    // update_state polls every 100 ms whatever the sample rate.
    update_state_timer->start(100);
}

void RNLMainwindow::stopMyTimer()
{
    draw_graph_timer->stop();
    state_lcd_timer->stop();
    emit set_data_freq_signal(0);
    if (battery_sim_)
        battery_sim_->handle_stop_timers();
    if (recorder_)
        recorder_->handle_stop_timers();
    if (stable_checker_timer->isActive())
        stable_checker_timer->stop();
    if (update_state_timer->isActive())
        update_state_timer->stop();
}

// ---- output bookkeeping ---------------------------------------------------------------------

void RNLMainwindow::output_state(bool value)
{
    if (!api)
        return;
    if (!api->kvt_protocol()) {
        pipeline_log().warning(
            "Output {} ignored: the tester is in bootloader mode", value ? "on" : "off");
        return;
    }
    // A repeat of the last command sends nothing.
    if (last_output_command_ && *last_output_command_ == value)
        return;
    // Only switching on may ask for confirmation, and declining leaves every state unchanged.
    if (value && setting.output_warning()
        && !CustomMessageBox::question(this, tr("警告"), tr("确定要打开输出?"))) {
        return;
    }
    _output_state = value;
    last_output_command_ = value;
    emit set_output_signal(value);
    // Refreshes _output_state at once instead of waiting for the 100 ms poll.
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
    // If the output is not on after that (bootloader mode, a declined prompt, no tester), the
    // callback is dropped without being run.
    if (!api || !_output_state) {
        pipeline_log().warning("The output is not on; not waiting for it to settle");
        return;
    }
    stable_callback_ = std::move(callback);
    stable_start_time_ = now();
    // No level is measured: the first timeout, 50 ms later, counts as settled, and stable_checker
    // runs the callback.
    stable_checker_timer->start(50);
}

void RNLMainwindow::stable_checker()
{
    pipeline_log().info("Output is stable after {:.3f}s", now() - stable_start_time_);
    // The callback is taken out and the timer stopped before it runs, so the callback can start a
    // new wait of its own.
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
    // Rejects NaN as well as values below 1; the value goes into data_ms, which the timer
    // intervals read as milliseconds.
    if (!(val >= 1.0))
        return;
    data_ms = val;
    emit set_data_freq_signal(val);
    // Only running timers are restarted, so changing the rate while stopped does not start them.
    if (draw_graph_timer && draw_graph_timer->isActive())
        draw_graph_timer->start(draw_interval_ms());
    if (state_lcd_timer && state_lcd_timer->isActive())
        state_lcd_timer->start(lcd_interval_ms());
    fps_counter.clear();
}

void RNLMainwindow::set_graph_max_fps(double)
{
    // The argument is unused: both intervals are recomputed from the settings with the current
    // sample rate.
    set_data_fps(ui->doubleSpinBoxSampleRate->value());
}

void RNLMainwindow::set_state_fps(double)
{
    set_data_fps(ui->doubleSpinBoxSampleRate->value());
}

void RNLMainwindow::set_data_length(int length)
{
    {
        std::lock_guard<std::mutex> lock(data.sync_lock);
        // clear throws before touching the old rings, so on failure the store keeps its data and
        // the chart is not reset.
        try {
            data.clear(length, now());
        } catch (const std::bad_alloc&) {
            pipeline_log().error(
                "Not enough memory for {} points; keeping {}", length, data.data_length);
            return;
        }
    }
    if (chart_)
        chart_->reset_after_store_clear();
}

void RNLMainwindow::clear_buffer()
{
    {
        std::lock_guard<std::mutex> lock(data.sync_lock);
        // clear keeps energy and eng_start_time, so the energy total runs on across a buffer
        // clear.
        data.clear(data.data_length, now());
    }
    if (chart_)
        chart_->reset_after_store_clear();
}

void RNLMainwindow::on_btnRecordClear_clicked()
{
    std::lock_guard<std::mutex> lock(data.sync_lock);
    // Energy and its time base reset together, so the average power restarts from this point.
    data.energy = 0.0;
    data.eng_start_time = now();
}
