// Not a test: the main window's battery page with the result graph window, for a look under
// Xvfb. Loads the example model, previews it, then starts a simulation on synthetic energy
// (the monitor question answered Yes) and runs until closed.
#include "app_context.h"
#include "battery_sim_form.h"
#include "battery_simulation.h"
#include "recorder.h"
#include "result_graph_window.h"
#include "rnl_mainwindow.h"
#include "scripted_prompts.h"

#include <QApplication>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <clocale>

// Builds the battery simulation by hand on the window's own timers, with hooks that read a local
// energy counter instead of the window's, so the page runs with no connected tester; the result
// window is wired to the simulation's two signals before any data can flow.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Set after the QApplication is built, so the C rules for numbers hold for the rest of the
    // run.
    std::setlocale(LC_NUMERIC, "C");
    QTemporaryDir dir;
    kvt::AppContext ctx;
    ctx.ARG_PATH = dir.path();
    ctx.ABS_PATH = dir.path();
    ctx.SETTING_FILE = dir.filePath("settings.json");
    kvt::test::ScriptedPrompts prompts;

    RNLMainwindow window(ctx);
    const kvt::test::MainFormView form(&window);
    // Captured by reference in the energy hook and in energy_tick below; it rises by 10 every 50
    // ms, which is 200 per second of run time.
    double energy = 0.0;
    kvt::BatterySimHooks hooks;
    hooks.set_output_state = [&](bool on) { window.output_state(on); };
    hooks.wait_output_stable = [&](std::function<void()> cb) {
        window.wait_output_stable(std::move(cb));
    };
    hooks.output_wait_pending = [&] {
        return window.timer(RNLMainwindow::Timer::stable_checker)->isActive();
    };
    hooks.energy_counter = [&] { return energy; };
    hooks.clock = [&] { return window.now(); };
    kvt::BatterySimulation battery(kvt::test::battery_sim_widgets(form), window,
        window.timer(RNLMainwindow::Timer::func_bat_sim), hooks);
    ResultGraphWindow result(ctx.setting, &ctx.theme_hooks);
    QObject::connect(&battery, &kvt::BatterySimulation::display_data_signal, &result,
        &ResultGraphWindow::showData);
    QObject::connect(&battery, &kvt::BatterySimulation::highlight_point_signal, &result,
        &ResultGraphWindow::highlightPoint);
    battery.load_example_model(QStringLiteral(KVT_SOURCE_DIR "/resources/Li-ion.csv"));
    form.tabWidget->setCurrentWidget(form.tabBat);
    window.show();
    window.move(0, 0);

    // The model loaded above is previewed at 0.5 s, and the simulation starts later at 4 s.
    QTimer::singleShot(500, [&] {
        battery.handle_preview_clicked();
        result.spinBoxFit->setValue(5);
        result.move(0, 420);
    });
    QTimer::singleShot(4000, [&] {
        form.spinBoxBatSimCurrent->setValue(20);
        form.spinBoxBatSimStop->setValue(80);
        form.spinBoxBatSimCap->setValue(0.5);
        // The Yes reply is queued before handle_bat_sim_clicked, so the question asked during the
        // start finds it waiting.
        prompts.answer_standard(QMessageBox::Yes);
        battery.handle_bat_sim_clicked();
        result.spinBoxFit->setValue(3);
    });
    QTimer energy_tick;
    QObject::connect(&energy_tick, &QTimer::timeout, [&] { energy += 10.0; });
    energy_tick.start(50);
    // Every object above lives on main's stack, so the lambdas capturing them by reference stay
    // valid for the whole event loop.
    return app.exec();
}
