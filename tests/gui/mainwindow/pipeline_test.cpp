// The sample pipeline on a test clock: calibration, thresholds, stored times, energy, rings,
// readouts, timer intervals and the sample-rate meter.
#include "applestyledisplay.h"
#include "live_chart.h"
#include "mainwindow_fixture.h"
#include "rnl_thread.h"

#include <QSignalSpy>
#include <QTimer>

#include <cmath>
#include <functional>

using kvt::SampleRings;
using kvt::test::peek;
using kvt::test::WindowFixture;

namespace {

struct Row
{
    double v, i, p, r, t;
};

Row row(const kvt::RealtimeData::State& d, int index)
{
    const auto& g = d.rings;
    return { g.at(SampleRings::Voltage, index), g.at(SampleRings::Current, index),
        g.at(SampleRings::Power, index), g.at(SampleRings::Resistance, index),
        g.at(SampleRings::Time, index) };
}

} // namespace

TEST(CalibrateSample, CalibratesThenZeroesBelowThresholds)
{
    struct Case
    {
        const char* name;
        bool use_cali;
        double k, b, v_in, i_in, v_out, i_out;
    };

    const Case cases[] = {
        { "calibration before threshold", true, 2.0, 0.1, 1.0, 1.0, 2.1, 2.1 },
        { "below default thresholds", false, 1.0, 0.0, 0.001, 0.001, 0.0, 0.0 },
        { "negative current stored as zero", false, 1.0, 0.0, 5.0, -0.5, 5.0, 0.0 },
        { "calibration lifts a small value over the threshold", true, 1.0, 0.05, 0.001, 0.0, 0.051,
            0.05 },
        { "plain values pass", false, 3.0, 1.0, 12.0, 2.0, 12.0, 2.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvt::Setting s;
        s.set_use_cali(c.use_cali);
        s.set_v_cali_k(c.k);
        s.set_v_cali_b(c.b);
        s.set_i_cali_k(c.k);
        s.set_i_cali_b(c.b);
        const CalibratedSample out = calibrate_sample(c.v_in, c.i_in, s);
        EXPECT_NEAR(out.volt, c.v_out, 1e-12);
        EXPECT_NEAR(out.curr, c.i_out, 1e-12);
    }
}

class Pipeline : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        make_window();
    }

    void start_at(double t)
    {
        clock.now = t;
        window->startMyTimer();
    }
};

TEST_F(Pipeline, StoresEachSampleWithThePreviousArrivalTime)
{
    start_at(10.0);
    window->state_callback(5.0, 1.0, 10.0, true);
    window->state_callback(5.0, 1.0, 10.02, true);
    const auto d = peek(window->data);
    ASSERT_EQ(d.update_count(), 2); // the constructor's disconnected state stores no zero row
    EXPECT_DOUBLE_EQ(row(d, 0).t, 0.0);
    EXPECT_DOUBLE_EQ(row(d, 1).t, 0.0);
    EXPECT_NEAR(d.energy, 5.0 * 1.0 * 0.02, 1e-12);
    EXPECT_NEAR(window->continuous_energy_counter(), 0.1, 1e-12);
}

TEST_F(Pipeline, ZeroCurrentStoresOpenResistance)
{
    start_at(1.0);
    window->state_callback(0.001, 0.001, 1.1, true);
    const auto d = peek(window->data);
    const Row r = row(d, d.update_count() - 1);
    EXPECT_EQ(r.v, 0.0);
    EXPECT_EQ(r.i, 0.0);
    EXPECT_EQ(r.p, 0.0);
    EXPECT_EQ(r.r, 10000000.0);
}

TEST_F(Pipeline, EarlierStampThanTheLatestBooksNoNegativeEnergy)
{
    start_at(50.0);
    window->state_callback(5.0, 1.0, 49.9, true); // bytes that came before the time origin
    const auto d = peek(window->data);
    EXPECT_EQ(d.energy, 0.0);
    EXPECT_EQ(row(d, d.update_count() - 1).t, 0.0);
}

TEST_F(Pipeline, FullRingKeepsTheNewestSamplesOldestFirst)
{
    window->set_data_length(3);
    start_at(0.0);
    for (int k = 1; k <= 4; ++k)
        window->state_callback(static_cast<double>(k), 1.0, 0.1 * k, true);
    const auto d = peek(window->data);
    ASSERT_EQ(d.update_count(), 3);
    EXPECT_EQ(row(d, 0).v, 2.0);
    EXPECT_EQ(row(d, 1).v, 3.0);
    EXPECT_EQ(row(d, 2).v, 4.0);
    window->set_data_length(5);
    EXPECT_EQ(window->data.update_count(), 0); // cleared
    EXPECT_EQ(window->data.data_length(), 5);
}

// Whichever road clears the store, the new time origin is the window's clock, the curves
// empty with it, and the energy integral stays.
TEST_F(Pipeline, EveryClearRunsOnTheWindowClock)
{
    struct Case
    {
        const char* name;
        std::function<void()> clear;
        int length;
    };

    const Case cases[] = {
        { "clear button",
            [&] {
                prompts.answer_custom(kvt::test::CustomAnswer::yes());
                ui().btnGraphClear->click();
            },
            100000 },
        { "new buffer length", [&] { window->set_data_length(500); }, 500 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_at(1.0);
        for (int k = 1; k <= 5; ++k)
            window->state_callback(5.0, 1.0, 1.0 + 0.1 * k, true);
        // One draw tick, as the draw timer gives it.
        QMetaObject::invokeMethod(window->timer(RNLMainwindow::Timer::draw_graph), "timeout");
        ASSERT_GT(window->live_chart().curve1_summary().points, 0);
        const double energy = peek(window->data).energy;
        clock.now = 250.0;
        c.clear();
        const auto d = peek(window->data);
        EXPECT_EQ(d.update_count(), 0);
        EXPECT_EQ(d.data_length(), c.length);
        EXPECT_EQ(d.start_time, 250.0);
        EXPECT_EQ(d.last_time, 250.0);
        EXPECT_DOUBLE_EQ(d.energy, energy);
        EXPECT_EQ(window->live_chart().curve1_summary().points, 0);
        // The next sample stands at 0 on the same clock.
        window->state_callback(5.0, 1.0, 250.5, true);
        EXPECT_EQ(row(peek(window->data), 0).t, 0.0);
    }
}

TEST_F(Pipeline, TenSamplesOfFiveWattsOverOneSecond)
{
    start_at(0.0);
    window->data.take_readout(); // nothing pending from before
    for (int k = 1; k <= 10; ++k)
        window->state_callback(5.0, 1.0, 0.1 * k, true);
    QSignalSpy values(window.get(), &RNLMainwindow::uip_values_signal);
    window->update_state_lcd();
    ASSERT_EQ(values.count(), 1);
    EXPECT_DOUBLE_EQ(values[0][2].toDouble(), 5.0);
    // interp 1: every value is handed over with four decimals.
    EXPECT_DOUBLE_EQ(ui().lcdVoltage->value(), 5.0);
    EXPECT_DOUBLE_EQ(ui().lcdCurrent->value(), 1.0);
    EXPECT_DOUBLE_EQ(ui().lcdPower->value(), 5.0);
    EXPECT_DOUBLE_EQ(ui().lcdAvgPower->value(), 5.0);
    EXPECT_DOUBLE_EQ(ui().lcdEnerge->value(), 5.0);
    EXPECT_DOUBLE_EQ(ui().lcdResistence->value(), 0.0014);

    // Nothing new: nothing changes, nothing is emitted.
    window->update_state_lcd();
    EXPECT_EQ(values.count(), 1);
    EXPECT_DOUBLE_EQ(ui().lcdVoltage->value(), 5.0);
}

TEST_F(Pipeline, ReadoutDecimalsFollowInterp)
{
    struct Case
    {
        int interp;
        double expected;
    };

    window->update_state_lcd(); // nothing pending from before
    for (const Case& c : { Case { 0, 1.235 }, Case { 1, 1.2346 }, Case { 3, 1.234568 } }) {
        SCOPED_TRACE(c.interp);
        window->set_interp(c.interp);
        window->state_callback(1.2345678, 0.5, clock.now += 0.1, true);
        window->update_state_lcd();
        EXPECT_DOUBLE_EQ(ui().lcdVoltage->value(), c.expected);
    }
}

TEST_F(Pipeline, EnergyClearKeepsTheRings)
{
    start_at(0.0);
    window->state_callback(5.0, 1.0, 0.5, true);
    window->state_callback(5.0, 1.0, 1.0, true);
    clock.now = 2.0;
    ui().btnRecordClear->click();
    const auto d = peek(window->data);
    EXPECT_EQ(d.energy, 0.0);
    EXPECT_EQ(d.eng_start_time, 2.0);
    EXPECT_EQ(d.update_count(), 2);
    EXPECT_NEAR(window->continuous_energy_counter(), 5.0, 1e-12);
}

TEST_F(Pipeline, TimerIntervalsRoundHalvesToEven)
{
    struct Case
    {
        double data_ms;
        double graph_fps;
        double state_fps;
        int draw_ms;
        int lcd_ms;
    };

    const Case cases[] = {
        { 20.0, 50.0, 10.0, 20, 20 }, { 12.5, 50.0, 10.0, 12, 12 }, { 13.5, 50.0, 10.0, 14, 14 },
        { 100.0, 50.0, 10.0, 20, 100 }, { 100.0, 40.0, 80.0, 25, 12 }, // 1000 / 80 = 12.5 -> 12
    };
    window->startMyTimer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data_ms);
        ctx.setting.set_graph_max_fps(c.graph_fps);
        ctx.setting.set_state_fps(c.state_fps);
        window->set_data_fps(c.data_ms);
        EXPECT_EQ(window->timer(RNLMainwindow::Timer::draw_graph)->interval(), c.draw_ms);
        EXPECT_EQ(window->timer(RNLMainwindow::Timer::state_lcd)->interval(), c.lcd_ms);
        EXPECT_TRUE(window->timer(RNLMainwindow::Timer::state_lcd)->isActive());
    }
    window->stopMyTimer();
    window->set_data_fps(30.0);
    EXPECT_FALSE(
        window->timer(RNLMainwindow::Timer::state_lcd)->isActive()); // stopped ones stay stopped
    EXPECT_FALSE(window->timer(RNLMainwindow::Timer::draw_graph)->isActive());
}

TEST_F(Pipeline, SampleIntervalBelowOneIsIgnored)
{
    window->set_data_fps(40.0);
    window->set_data_fps(0.5);
    window->set_data_fps(std::nan(""));
    EXPECT_EQ(window->sample_interval_ms(), 40.0);
}

TEST_F(Pipeline, GraphicsRatesReapplyTheSampleIntervalBox)
{
    window->startMyTimer();
    ui().doubleSpinBoxSampleRate->setValue(100.0);
    ctx.setting.set_state_fps(50.0);
    window->set_state_fps(50.0);
    EXPECT_EQ(window->timer(RNLMainwindow::Timer::state_lcd)->interval(), 20);
    EXPECT_EQ(window->sample_interval_ms(), 100.0);
}

TEST(FPSCounterTest, NeverNegativeAtSlowOrUnevenRates)
{
    double now = 0.0;
    FPSCounter counter([&] { return now; });
    counter.clear();
    EXPECT_EQ(counter.fps(), 0.0);
    // Slow and uneven: intervals of 0.6 s and 8 s, read after every tick.
    const double intervals[] = { 0.6, 0.6, 8.0, 0.6, 8.0, 8.0, 0.7, 9.0, 0.5, 10.0, 0.4 };
    for (double dt : intervals) {
        now += dt;
        counter.tick(now);
        const double f = counter.fps();
        EXPECT_GE(f, 0.0) << "after " << dt;
        EXPECT_LE(f, 1.0 / 0.4 + 1e-9);
    }
}

// Samples reach the pipeline in bursts (all the frames one poll tick found), each stamped with
// the arrival of the read that brought it; the meter, read on every draw tick (50 per second),
// shows the rate at which they arrived whatever the burst size, and 0 once they stop.
TEST(FPSCounterTest, ReadsTheArrivalRateAtAnyBurstSizeAndFallsToZeroInAPause)
{
    struct Case
    {
        const char* name;
        double rate; // samples per second
        int burst; // samples sharing one arrival stamp
    };

    const Case cases[] = {
        { "one sample per read at 2,190/s", 2190.0, 1 },
        { "44 per read at 2,190/s (one poll tick's worth)", 2190.0, 44 },
        { "1,000 per read at 2,190/s", 2190.0, 1000 },
        { "one per read at 10/s", 10.0, 1 },
        { "one per read at 50/s", 50.0, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double now = 0.0;
        FPSCounter counter([&] { return now; });
        counter.clear();
        const double burst_period = c.burst / c.rate;
        double next_burst = 0.0;
        double lowest = 1e9;
        double highest = 0.0;
        // 4 s of stream; the draw tick reads every 20 ms, and a poll tick hands the bursts
        // over up to 20 ms after they arrived.
        for (int tick = 1; tick <= 200; ++tick) {
            now = tick * 0.02;
            while (next_burst <= now) {
                for (int k = 0; k < c.burst; ++k)
                    counter.tick(next_burst);
                next_burst += burst_period;
            }
            const double f = counter.fps();
            if (now > 1.5) { // once a full second and the largest burst are inside the window
                lowest = std::min(lowest, f);
                highest = std::max(highest, f);
            }
        }
        EXPECT_NEAR(lowest, c.rate, c.rate * 0.05);
        EXPECT_NEAR(highest, c.rate, c.rate * 0.05);

        // The tester freezes: the line stays open and nothing arrives.
        const double last = next_burst - burst_period;
        now = last + 0.5;
        EXPECT_GT(counter.fps(), 0.0);
        now = last + 1.01;
        EXPECT_EQ(counter.fps(), 0.0);
        // It resumes: the rate is measured again from the new samples.
        for (int k = 1; k <= 100; ++k) {
            now = last + 2.0 + k / c.rate;
            counter.tick(now);
        }
        EXPECT_NEAR(counter.fps(), c.rate, c.rate * 0.05);
    }
}
