// Fixtures for the recording, battery and result-window tests: a real main window on a test
// clock (or the steady clock for live streams) in a temporary ARG_PATH, scripted prompts, and
// the helpers built on the window the way the window itself will own them.
#pragma once

#include "app_context.h"
#include "battery_sim_form.h"
#include "battery_simulation.h"
#include "fake_port_enumerator.h"
#include "kvt_emulator.h"
#include "main_form_view.h"
#include "qstring_print.h"
#include "qt_wait.h"
#include "recorder.h"
#include "rnl_custom.h"
#include "rnl_mainwindow.h"
#include "scripted_prompts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace kvt::test {

inline QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class RecordingFixture : public ::testing::Test, protected EventLoopWaits
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ctx.SETTING_FILE = dir.filePath("settings.json");
        ctx.ARG_PATH = dir.path();
        ctx.ABS_PATH = dir.path();
    }

    void TearDown() override
    {
        window.reset();
        if (emu) {
            EXPECT_TRUE(emu->violations().isEmpty()) << emu->violations().join("\n").toStdString();
        }
    }

    /// The window on the test clock (fake) or the steady clock, with its helpers.
    RNLMainwindow& make_window(bool fake = true)
    {
        std::function<double()> clock;
        if (fake)
            clock = [this] { return now; };
        window = std::make_unique<RNLMainwindow>(ctx, nullptr, clock);
        // The window's own helpers make way for ones on the test's clocks, owned by the window
        // as its own are, so its by-name slots and stopMyTimer reach them.
        set_recorder(make_recorder());
        BatterySimHooks hooks;
        hooks.set_output_state = [this](bool on) { window->output_state(on); };
        hooks.wait_output_stable = [this](std::function<void()> cb) {
            window->wait_output_stable(std::move(cb));
        };
        hooks.output_wait_pending = [this] {
            return window->timer(RNLMainwindow::Timer::stable_checker)->isActive();
        };
        hooks.energy_counter = [this] {
            return synthetic_energy ? *synthetic_energy : window->continuous_energy_counter();
        };
        hooks.clock = [this] { return window->now(); };
        auto sim =
            std::make_unique<BatterySimulation>(battery_sim_widgets(MainFormView(window.get())),
                *window, window->timer(RNLMainwindow::Timer::func_bat_sim), hooks);
        battery = sim.get();
        window->set_battery_sim(std::move(sim));
        return *window;
    }

    MainFormView ui() { return MainFormView(window.get()); }

    /// A recorder on the window's save timer and the test's local time.
    std::unique_ptr<Recorder> make_recorder()
    {
        return std::make_unique<Recorder>(RecorderWidgets { ui().btnGraphRecord }, *window,
            window->timer(RNLMainwindow::Timer::graph_record_save), ctx.ARG_PATH,
            [this] { return local_time; });
    }

    /// Gives the window `r` as its recorder (the previous one goes).
    void set_recorder(std::unique_ptr<Recorder> r)
    {
        recorder = r.get();
        window->set_recorder(std::move(r));
    }

    /// Connects the window to a fresh emulated tester by its button.
    void connect_emulator(double period_s = 0.01, int vout_mv = 5000, int isence_ma = 1000)
    {
        emu = std::make_unique<emulator::KvtEmulator>(enumerator.get());
        emu->set_live_period(period_s);
        emu->set_live_values(vout_mv, isence_ma, 0);
        click_connect();
        ASSERT_TRUE(window->api);
    }

    /// The connect button, and the wait until the connect it starts has run its steps.
    void click_connect()
    {
        ui().btnConnect->click();
        ASSERT_TRUE(wait_for([&] { return !window->connect_pending(); }));
    }

    int text_count(const QByteArray& line) const
    {
        int n = 0;
        for (const QByteArray& t : emu->text_commands())
            n += t == line ? 1 : 0;
        return n;
    }

    QTemporaryDir dir;
    AppContext ctx;
    ScriptedPrompts prompts;
    double now = 100.0;
    QDateTime local_time = QDateTime(QDate(2024, 5, 1), QTime(14, 3, 59));
    std::optional<double> synthetic_energy;
    emulator::ScopedFakeEnumerator enumerator;
    std::unique_ptr<emulator::KvtEmulator> emu;
    std::unique_ptr<RNLMainwindow> window;
    Recorder* recorder = nullptr; // owned by the window
    BatterySimulation* battery = nullptr; // owned by the window
};

} // namespace kvt::test
